"""Whole installations of the demo bundle by the real exe under Wine, from an
empty machine: every byte of standard output against the expected
transcript (durations masked), the files left behind, the fake tools'
calls, and the telemetry reports the local service received."""

import base64
import re

import pytest

from transcript import (ANNOUNCEMENT, CHECKING, INVALID, KEY_WAIT, LICENSE, LICENSE_PROMPT, MENU, MENU_PROMPT,
                        checks, confirm_block, failure, mask, package_stage, preset_rows, step, step_failed,
                        step_start)

PUBLIC_IP = "203.0.113.7"  # what the local service's address echo answers
KEY = "k"  # one key for each wait for a key, which reads a single character from a pipe


def head():
    return step("检查版本", CHECKING) + ANNOUNCEMENT + LICENSE + LICENSE_PROMPT


def desktop_path(machine):
    return "C:\\users\\" + machine.profile.name + "\\Desktop"


def installed_key(machine):
    return (machine.install_dir / "id_ed25519.pub").read_text().strip()


def step_seconds(out, label):
    """How long the step `label` took, by its done line."""
    done = re.search(re.escape(label) + r" 完成 \033\[2m\((?:(\d+)m)?([\d.]+)(ms|s)\)", out)
    return int(done.group(1) or 0) * 60 + float(done.group(2)) / (1000 if done.group(3) == "ms" else 1)


SHORTCUT = "Orvanto控制台.lnk"
# A shell link file starts with its header's size and the shell link class.
SHELL_LINK_HEADER = bytes.fromhex("4c000000" "0114020000000000c000000000000046")


def shell_link(path):
    """The target and working folder a shell link file names, read by the
    file format (MS-SHLLINK): the target from its link information (local
    base path and common suffix), the folder from its string data."""
    data = path.read_bytes()
    assert data[:20] == SHELL_LINK_HEADER, data[:20]

    def number(at, size=4):
        return int.from_bytes(data[at:at + size], "little")

    def text(at, end):
        return data[at:data.index(b"\0", at, end)].decode("latin-1")

    flags = number(20)
    at = 76
    if flags & 0x01:  # an item ID list
        at += 2 + number(at, 2)
    target = None
    if flags & 0x02:  # link information
        end = at + number(at)
        if number(at + 8) & 0x01:  # a volume and local base path
            target = text(at + number(at + 16), end) + text(at + number(at + 24), end)
        at = end
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x04, "name"), (0x08, "relative path"), (0x10, "working folder"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            size = number(at, 2) * (2 if unicode else 1)
            # Wine counts a closing NUL that the format leaves out.
            strings[name] = data[at + 2:at + 2 + size].decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            at += 2 + size
    return target, strings.get("working folder")


def assert_installed(machine, address):
    config = (machine.install_dir / "api" / "conf" / "config.yaml").read_text()
    assert "192.168.1.66" not in config and config.count(address) == 4
    record = (machine.desktop / "Orvanto安装信息.txt").read_bytes().decode("utf-8")
    assert record.startswith("=" * 79 + "\n" + " " * 25 + "Orvanto Server 安装信息\n")
    assert f"  • WebUI地址: http://{address}:21114/_admin\n" in record
    assert f"  • 公钥内容: {installed_key(machine)}\n" in record
    assert re.search(r"\n文件保存时间：\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n={79}\n$", record)
    assert "\r" not in record
    assert not machine.temporary_packages()
    assert shell_link(machine.desktop / SHORTCUT) == ("C:\\orvanto\\control.exe", "C:\\orvanto")
    assert not any(machine.desktop.glob("*.orvanto-new"))


def test_interactive_installation_from_an_empty_machine(machine, publisher):
    run = machine.run(stdin=KEY + "y\n1\ny\n" + KEY)
    assert run.status == 0, run.out
    assert "\r\033[93m下载进度: [" in run.out
    assert mask(run.out) == (head() + checks() + MENU + MENU_PROMPT + confirm_block(PUBLIC_IP)
                             + step("检查安装目录")
                             + package_stage(PUBLIC_IP, desktop_path(machine), installed_key(machine)) + KEY_WAIT)
    assert run.err == ""
    assert_installed(machine, PUBLIC_IP)
    assert machine.calls("tasklist") == [""] and machine.calls("netstat") == ["-an"]

    [report] = publisher.reports()
    data = report["json"]
    assert (data["status"], report["user_agent"]) == ("success", "Orvanto-Installer")
    assert "error_message" not in data
    facts = data["custom_data"]
    assert (facts["config_ip"], facts["network_type"], facts["script_type"]) == (PUBLIC_IP, "interactive", "install")
    assert (facts["last_step"], facts["last_step_status"]) == ("保存安装信息", "success")
    printed = "".join(e["message"] for e in data["logs"] if not e["message"].startswith("[Step] "))
    # Every printed line up to the report, exactly as printed; nothing typed.
    assert printed == run.out[:-len(KEY_WAIT)]
    steps = [e["message"] for e in data["logs"] if e["message"].startswith("[Step] ")]
    assert "[Step] 配置网络: success (耗时: 0s)" in steps and len(steps) == 12


@pytest.mark.parametrize("args, mode, address", [
    (["-c"], "云服务器", PUBLIC_IP),
    (["-d", "  localhost  "], "自定义域名/IP", "localhost"),
    (["-d", "127.0.0.1", "-c"], "自定义域名/IP", "127.0.0.1"),
])
def test_preset_modes_ask_nothing_about_the_network(machine, publisher, args, mode, address):
    run = machine.run(*args, stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    assert mask(run.out) == (head() + checks() + preset_rows(mode, address) + step("检查安装目录")
                             + package_stage(address, desktop_path(machine), installed_key(machine)) + KEY_WAIT)
    assert_installed(machine, address)
    assert publisher.reports()[0]["json"]["custom_data"]["config_ip"] == address


def test_a_shortcut_that_cannot_be_saved_is_not_claimed(machine, publisher):
    # A folder of the shortcut's name is the administrator's: it stays, and
    # the record and the summary name the control program instead.
    (machine.desktop / SHORTCUT).mkdir()
    (machine.desktop / SHORTCUT / "mine.txt").write_text("keep me")
    run = machine.run("-c", stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    made = package_stage(PUBLIC_IP, desktop_path(machine), installed_key(machine))
    claim = "已创建控制器桌面快捷方式，请在桌面打开并启动服务"
    instead = "未能创建桌面快捷方式，请打开控制器 C:\\orvanto\\control.exe 并启动服务"
    assert mask(run.out) == (head() + checks() + preset_rows("云服务器", PUBLIC_IP) + step("检查安装目录")
                             + made.replace(claim, instead) + KEY_WAIT)
    assert sorted(p.name for p in (machine.desktop / SHORTCUT).iterdir()) == ["mine.txt"]
    record = (machine.desktop / "Orvanto安装信息.txt").read_bytes().decode("utf-8")
    assert claim not in record and f"  • {instead}\n" in record


def test_the_shortcut_is_made_afresh_on_a_machine_without_powershell(own_machine, publisher):
    # Neither a fake nor Wine's own: no powershell anywhere. A file of the
    # shortcut's name left from an earlier installation is replaced.
    machine = own_machine
    machine.remove_tool("powershell")
    (machine.desktop / SHORTCUT).write_bytes(b"an earlier installation's shortcut")
    run = machine.run("-c", stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    assert mask(run.out) == (head() + checks() + preset_rows("云服务器", PUBLIC_IP) + step("检查安装目录")
                             + package_stage(PUBLIC_IP, desktop_path(machine), installed_key(machine)) + KEY_WAIT)
    assert_installed(machine, PUBLIC_IP)


def test_lan_preset_takes_the_first_local_address(machine, publisher):
    run = machine.run("-l", stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    address = re.search(r"服务器地址  \s*\033\[0m (\S+)\n", run.out).group(1)
    assert_installed(machine, address)


def test_force_empties_a_non_empty_directory(machine, publisher):
    (machine.install_dir / "old").mkdir(parents=True)
    (machine.install_dir / "old" / "data.db").write_text("old")
    run = machine.run("-f", "-c", stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    assert step("检查安装目录", "\n\033[93m--force 已启用，正在清空安装目录 C:\\orvanto\033[0m\n") in mask(run.out)
    assert not (machine.install_dir / "old").exists()
    assert_installed(machine, PUBLIC_IP)


def test_debug_lines_appear_and_are_reported(machine, publisher):
    run = machine.run("-debug", "-c", stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    out = mask(run.out)
    assert "\n\033[97m[DEBUG] <TIME> - 当前版本: 2.0.0\033[0m\n" in out
    assert "[DEBUG] 所有节点测试完成\n" in out
    assert "\033[97m[DEBUG] <TIME> - 下载URL: http://127.0.0.1:4718" in out
    logs = "".join(e["message"] for e in publisher.reports()[0]["json"]["logs"])
    assert "[DEBUG] 所有节点测试完成\n" in logs


def failed_report(publisher):
    [report] = publisher.reports()
    data = report["json"]
    assert data["status"] == "failed"
    return data


def test_newer_version_stops_before_anything_else(machine, publisher):
    publisher.set_rules("api", [{"path": "/api/version", "json": {"orvanto_windows_version": "2.0.1"}}])
    run = machine.run(stdin=KEY)
    assert run.status == 1
    outdated = (CHECKING + "\n\033[91m发现新版本！\033[0m\n\033[93m当前版本: 2.0.0\n最新版本: 2.0.1\n"
                "\n请从 http://127.0.0.1:47180/shop 获取最新版本的安装工具。\033[0m\n")
    assert mask(run.out) == (step_start("检查版本") + outdated + step_failed("检查版本", "当前版本不是最新版本")
                             + failure("安装过程出错: ", "当前版本不是最新版本"))
    data = failed_report(publisher)
    assert data["error_message"] == "当前版本不是最新版本"
    assert (data["custom_data"]["last_step"], data["custom_data"]["last_step_status"]) == ("检查版本", "failed")


def test_declined_terms_end_before_any_check(machine, publisher):
    run = machine.run(stdin=KEY + "yes\nn\n" + KEY)
    assert run.status == 1
    assert mask(run.out) == head() + INVALID + LICENSE_PROMPT + failure("安装过程出错: ", "用户不同意协议，安装已取消")
    assert machine.calls("tasklist") == []
    assert failed_report(publisher)["error_message"] == "用户不同意协议，安装已取消"


@pytest.mark.parametrize("tool, out, label, message", [
    ("tasklist", "Image Name\nHBBS.EXE    4242 Console\n", "检查运行进程",
     "检测到 Orvanto 服务器程序正在运行，请先停止运行中的服务器程序"),
    ("netstat", "  TCP    10.0.0.5:50000    203.0.113.9:21119    ESTABLISHED\n", "检查端口",
     "端口 21119 已被占用，请确保端口 21114-21119 未被其他程序使用"),
    ("netstat", "  UDP    0.0.0.0:21119  *:*\n  TCP    0.0.0.0:21116  0.0.0.0:0  LISTENING\n", "检查端口",
     "端口 21116 已被占用，请确保端口 21114-21119 未被其他程序使用"),
])
def test_running_server_or_busy_port_stops_the_installation(machine, publisher, tool, out, label, message):
    machine.tool(tool, out)
    run = machine.run("-c", stdin=KEY + "y\n" + KEY)
    assert run.status == 1
    assert mask(run.out).endswith(step_start(label) + step_failed(label, message) + failure("安装过程出错: ", message))
    assert failed_report(publisher)["error_message"] == message


@pytest.mark.slow
def test_hung_tools_are_ended_at_their_limit_and_their_checks_pass(machine, publisher):
    # Each prints what would stop the installation, then never ends, and
    # leaves a copy of itself holding its output open.
    machine.tool("tasklist", "HBBS.EXE    4242 Console\n", hang=True)
    machine.tool("netstat", "  TCP    0.0.0.0:21116  0.0.0.0:0  LISTENING\n", hang=True)
    run = machine.run("-debug", "-c", stdin=KEY + "y\n" + KEY, timeout=300)
    assert run.status == 0, run.out
    out = mask(run.out)
    for label, failed in [("检查运行进程", "检查进程失败: tasklist 运行超过 60 秒，已终止"),
                          ("检查端口", "检查端口失败: netstat 运行超过 60 秒，已终止")]:
        assert step(label, f"\n\033[97m[DEBUG] <TIME> - {failed}\033[0m\n") in out
    # Started together, the two run out their limits side by side.
    assert 60 <= step_seconds(run.out, "检查运行进程") + step_seconds(run.out, "检查端口") < 70
    assert_installed(machine, PUBLIC_IP)
    assert machine.calls("tasklist") == [""] and machine.calls("netstat") == ["-an"]
    assert publisher.reports()[0]["json"]["status"] == "success"


def test_quit_at_the_menu_shows_no_failed_step(machine, publisher):
    run = machine.run(stdin=KEY + "y\nq\n" + KEY)
    assert run.status == 1
    assert mask(run.out) == head() + checks() + MENU + MENU_PROMPT + failure("安装过程出错: ", "用户取消安装")
    data = failed_report(publisher)
    assert "[Step] 配置网络: failed - 用户取消安装" in [e["message"] for e in data["logs"]]


@pytest.mark.parametrize("rule, shown", [
    ({"status": 503}, "\033[91m下载失败: 服务器返回: 503\033[0m\n"),
    # Each attempt leaves part of the package written before it fails.
    ({"close_mid_body": 5000}, "响应正文意外结束\033[0m\n"),
], ids=["status-503", "closed-mid-body"])
def test_every_node_failing(machine, publisher, rule, shown):
    for index in (0, 1):
        publisher.set_rules("node", [{"method": "GET", **rule}], index=index)
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 1
    out = mask(run.out)
    message = "服务器返回无可尝试调用的节点,请检查网络后再试"
    assert out.endswith(step_failed("下载Orvanto", message) + failure("安装过程出错: ", message))
    assert out.count(shown) == 6
    assert not machine.temporary_packages()
    assert not machine.install_dir.exists() or not any(machine.install_dir.iterdir())


def test_a_package_that_is_not_the_published_one_is_never_unpacked(machine, publisher, tmp_path):
    tampered = tmp_path / "tampered.zip"
    tampered.write_bytes(publisher.package.read_bytes() + b"\0")
    publisher.package = tampered
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 1
    assert run.out.count("\033[91m下载失败: 安装包校验失败: SHA-256 应为 ") == 6
    assert not (machine.install_dir / "hbbs.exe").exists()
    assert not machine.temporary_packages()


@pytest.mark.parametrize("variant, least, most",
                         [("late:3", 3, 8), pytest.param("never", 59, 75, marks=pytest.mark.slow)])
def test_key_written_late_or_never(machine, publisher, variant, least, most):
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, env={"ORVANTO_TEST_HBBS": variant})
    assert run.status == 0, run.out
    assert least <= step_seconds(run.out, "生成连接密钥") < most
    key_step = run.out[run.out.index("生成连接密钥"):run.out.index("保存安装信息")]
    record = (machine.desktop / "Orvanto安装信息.txt").read_text("utf-8")
    if variant == "never":
        assert "\033[92mdone! hbbs is stopped\033[0m\n\033[91m未能初始化 KEY\033[0m\n" in key_step
        assert "  • 公钥内容: \n" in record
        assert "\033[2m公钥内容        \033[0m \n" in run.out
    else:
        assert "未能初始化 KEY" not in key_step
        assert f"  • 公钥内容: {installed_key(machine)}\n" in record


def test_a_key_written_in_pieces_is_taken_whole(machine, publisher):
    """The ID server writes the public key in place in two writes 1.5 s apart:
    the installer sees half a key in between, and takes it only once the
    server has let the file go."""
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, env={"ORVANTO_TEST_HBBS": "pieces:1500"})
    assert run.status == 0, run.out
    key_step = run.out[run.out.index("生成连接密钥"):run.out.index("保存安装信息")]
    assert "未能初始化 KEY" not in key_step
    record = (machine.desktop / "Orvanto安装信息.txt").read_text("utf-8")
    key = installed_key(machine)
    assert len(base64.b64decode(key)) == 32
    assert f"  • 公钥内容: {key}\n" in record
