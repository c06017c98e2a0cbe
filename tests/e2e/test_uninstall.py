"""Uninstalling and reinstalling the demo bundle by the real exe under Wine."""

from test_install import desktop_path
from transcript import (ANNOUNCEMENT, CHECKING, KEY_WAIT, LICENSE, LICENSE_PROMPT, checks, failure, mask,
                        package_stage, preset_rows, step, step_failed)

KEY = "k"
UNINSTALL_QUESTION = "\033[93m确定要卸载 Orvanto 吗？此操作将删除所有相关文件、快捷方式和安装信息。 (y/n): \033[0m"
REINSTALL_QUESTION = ("\033[93m确定要重装 Orvanto 吗？此操作会清空所有配置、密钥、服务端文件、快捷方式和安装信息。"
                      " (y/n): \033[0m")
STOPPING = ("\033[93m正在卸载 Orvanto...\033[0m\n停止服务: Orvanto\n停止进程: hbbr.exe\n停止进程: hbbs.exe\n"
            "停止进程: apiserver.exe\n停止进程: control.exe\n停止进程: orvanto-ctl-web.exe\n")
RULE = "\033[96m" + "=" * 79 + "\033[0m\n"
REINSTALLING = "\n\033[92m卸载完成，准备开始重新安装...\033[0m\n"


def removed(machine):
    """The removal's closing lines, naming the desktop it cleaned."""
    return ("\n" + RULE + "\033[92mOrvanto 卸载完成！\033[0m\n" + RULE
            + "相关进程已停止，安装目录、桌面快捷方式和安装信息已清理。\n"
            + f"已清理的桌面: {desktop_path(machine)}\n" + RULE)


def nothing_on_the_desktop(machine):
    """The removal's closing lines when none of the desktop files was there."""
    return ("\n" + RULE + "\033[92mOrvanto 卸载完成！\033[0m\n" + RULE + "相关进程已停止，安装目录已清理。\n"
            + f"\033[93m桌面 {desktop_path(machine)} 上没有找到快捷方式和安装信息；它们可能在安装时所用账户的桌面上，请在那里删除"
            + "\033[0m\n" + RULE)


def install(machine):
    run = machine.run("-c", stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    assert (machine.desktop / "Orvanto控制台.lnk").is_file()
    (machine.desktop / "notes.txt").write_text("keep me")


def test_confirmed_uninstall_removes_everything_and_reports_twice(machine, publisher):
    install(machine)
    publisher.clear_reports()
    run = machine.run("-uninstall", stdin="y\n" + KEY)
    assert run.status == 0
    assert run.out == UNINSTALL_QUESTION + STOPPING + removed(machine) + KEY_WAIT
    assert not machine.install_dir.exists()
    assert sorted(p.name for p in machine.desktop.iterdir()) == ["notes.txt"]
    assert machine.calls("sc") == ["stop Orvanto"]
    assert machine.calls("taskkill") == [f"/F /IM {name}" for name in
                                         ("hbbr.exe", "hbbs.exe", "apiserver.exe", "control.exe", "orvanto-ctl-web.exe")]
    first, second = publisher.reports()
    assert first["json"]["request_id"] == second["json"]["request_id"]
    assert first["json"]["status"] == second["json"]["status"] == "success"
    assert len(second["json"]["logs"]) == len(first["json"]["logs"]) + 1  # the key prompt
    assert "last_step" not in second["json"]["custom_data"]


def test_uninstall_of_nothing_still_completes(machine, publisher):
    run = machine.run("-uninstall", stdin="YES\n" + KEY)
    assert (run.status, run.out) == (0, UNINSTALL_QUESTION + STOPPING + nothing_on_the_desktop(machine) + KEY_WAIT)
    assert len(publisher.reports()) == 2


def test_declined_uninstall_and_reinstall(machine, publisher):
    install(machine)
    publisher.clear_reports()
    run = machine.run("-uninstall", stdin="Yes\n")
    assert (run.status, run.out) == (0, UNINSTALL_QUESTION + "操作已取消\n")
    assert len(publisher.reports()) == 1
    publisher.clear_reports()
    run = machine.run("-reinstall", stdin="n\n")
    assert (run.status, run.out) == (0, REINSTALL_QUESTION + "操作已取消\n")
    assert publisher.reports() == []
    assert (machine.install_dir / "hbbs.exe").exists()


def test_reinstall_passes_the_gate_then_removes_and_installs_again(machine, publisher):
    install(machine)
    (machine.install_dir / "stale.txt").write_text("old")
    publisher.clear_reports()
    # The first question reads all of the piped input into the installer's
    # buffer, so the waits for a key that follow find nothing left to take.
    run = machine.run("-reinstall", "-c", stdin="y\ny\n")
    assert run.status == 0, run.out
    desktop = "C:\\users\\" + machine.profile.name + "\\Desktop"
    key = (machine.install_dir / "id_ed25519.pub").read_text().strip()
    # The version gate is asked once, before anything is removed; the
    # installation that follows does not ask it again.
    assert mask(run.out) == (REINSTALL_QUESTION + step("检查版本", CHECKING) + STOPPING + removed(machine) + REINSTALLING
                             + ANNOUNCEMENT + LICENSE + LICENSE_PROMPT + checks()
                             + preset_rows("云服务器", "203.0.113.7") + step("检查安装目录")
                             + package_stage("203.0.113.7", desktop, key) + KEY_WAIT)
    assert not (machine.install_dir / "stale.txt").exists()
    assert (machine.install_dir / "hbbs.exe").exists()
    [report] = publisher.reports()
    assert report["json"]["custom_data"]["script_type"] == "reinstall"
    steps = [e["message"] for e in report["json"]["logs"] if e["message"].startswith("[Step] 检查版本")]
    assert len(steps) == 1


def test_an_outdated_reinstall_stops_at_the_gate_before_removing_anything(machine, publisher):
    install(machine)
    before = {path: path.read_bytes() for path in [*machine.install_dir.rglob("*"), *machine.desktop.iterdir()]
              if path.is_file()}
    publisher.set_rules("api", [{"path": "/api/version", "json": {"orvanto_windows_version": "3"}}])
    run = machine.run("-reinstall", stdin="y\n" + KEY)
    assert run.status == 1
    out = mask(run.out)
    assert out.startswith(REINSTALL_QUESTION + "\n\033[36m→\033[0m \033[1m检查版本\033[0m\n" + CHECKING
                          + "\n\033[91m发现新版本！\033[0m\n")
    assert out.endswith(step_failed("检查版本", "当前版本不是最新版本") + failure("重装过程出错: ", "当前版本不是最新版本"))
    assert "正在卸载" not in out
    after = {path: path.read_bytes() for path in [*machine.install_dir.rglob("*"), *machine.desktop.iterdir()]
             if path.is_file()}
    assert after == before
    assert machine.calls("sc") == [] and machine.calls("taskkill") == []
