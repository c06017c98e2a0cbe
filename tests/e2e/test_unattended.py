"""Unattended runs, the run log and one run at a time, by the real exe under Wine."""

import os
import re
import signal
import subprocess
import time

from test_install import PUBLIC_IP, KEY, assert_installed, desktop_path, installed_key
from test_real_links import LiveRun, wine_processes
from transcript import (ANNOUNCEMENT, CHECKING, KEY_WAIT, LICENSE, LICENSE_PROMPT, LOG_LINE, checks, mask,
                        package_stage, preset_rows, step, step_failed)

ANNOUNCEMENT_SEEN = ANNOUNCEMENT[:-len("\n\033[92m按任意键继续...\033[0m\n")]
LOG_NAME = re.compile(r"orvanto-installer-\d{8}-\d{6}-\d+\.log")
LINE_TIME = re.compile(rb"\d\d:\d\d:\d\d\.\d{3} ")
BUSY = "\033[91m另一个 Orvanto 安装程序正在运行，请等待它结束后再试\033[0m\n"


def logs_dir(machine):
    return machine.c / "ProgramData" / "Orvanto" / "logs"


def newest_log(machine):
    logs = sorted(logs_dir(machine).iterdir(), key=lambda p: p.stat().st_mtime_ns)
    assert logs and LOG_NAME.fullmatch(logs[-1].name), logs
    return logs[-1]


def log_texts(path):
    """The log's lines without their times, after checking how it is written."""
    data = path.read_bytes()
    assert data.startswith(b"\xef\xbb\xbf")
    assert b"\033" not in data
    lines = data[3:].split(b"\r\n")
    assert lines[-1] == b"", "the log ends with a whole line"
    assert b"\n" not in b"".join(lines), "every line ends with CRLF"
    texts = []
    for line in lines[:-1]:
        # A line with nothing to show is bare.
        assert line == b"" or LINE_TIME.match(line), line
        texts.append(line[13:].decode("utf-8"))
    return texts


def screen_lines(out):
    """What the screen shows, line by line, as the log keeps it."""
    plain = re.sub(r"\033\[[0-9;]*[A-Za-z]", "", out)
    return [line.split("\r")[-1] for line in plain.split("\n")[:-1]]


def unattended_installation(machine):
    return (step("检查版本", CHECKING) + ANNOUNCEMENT_SEEN + LICENSE + LICENSE_PROMPT + "y\n" + checks()
            + preset_rows("云服务器", PUBLIC_IP) + step("检查安装目录")
            + package_stage(PUBLIC_IP, desktop_path(machine), installed_key(machine)) + LOG_LINE)


def status_from_windows(machine, *args, stdin=""):
    """A run started by a Windows parent, which reads all 32 bits of its exit
    status (Linux sees only the low 8): the output, then that status."""
    script = machine.c / "setup" / "status.bat"
    script.write_bytes(b"@C:\\setup\\orvanto-installer.exe %*\r\n@echo EXIT=%ERRORLEVEL%\r\n")
    for _ in range(3):
        done = subprocess.run(["wine", "cmd", "/c", "C:\\setup\\status.bat", *args], input=stdin.encode(),
                              capture_output=True, env=machine.environment(), timeout=150)
        out = done.stdout.decode("utf-8")
        # Wine's cmd now and then fails to start the program at all (seen
        # once in a whole run of the suite): the installer never ran, so it
        # is started again.
        if "ShellExecuteEx failed" not in out:
            break
    found = re.search(r"EXIT=(\d+)\r?\n$", out)
    assert found, out
    return out[:found.start()], int(found.group(1))


def test_an_unattended_installation_answers_itself_and_keeps_a_plain_log(machine, publisher):
    run = machine.run("-y", "-c")  # standard input at its end from the start
    assert run.status == 0, run.out
    assert mask(run.out) == unattended_installation(machine)
    assert_installed(machine, PUBLIC_IP)
    log = newest_log(machine)
    assert run.out.endswith(f"详细日志: C:\\ProgramData\\Orvanto\\logs\\{log.name}\n")
    # The log is the screen without colours, the bar in its last state.
    assert log_texts(log) == screen_lines(run.out)
    assert any(text.startswith("  ✓ Orvanto 服务端部署完成，耗时 ") for text in log_texts(log))
    assert len(publisher.reports()) == 1


def test_unattended_runs_refuse_what_nobody_agreed_to(machine, publisher):
    (machine.install_dir / "data").mkdir(parents=True)
    (machine.install_dir / "data" / "db.sqlite").write_text("theirs")
    run = machine.run("-y")
    assert (run.status, run.out) == (1, "\033[91m--yes/-y 安装时需要同时指定 --cloud/-c、--lan/-l 或 --domain/-d"
                                        "\033[0m\n")
    assert publisher.requests("api") == [] and publisher.requests("node", 0) == [] == publisher.requests("node", 1)

    run = machine.run("-y", "-c")
    assert run.status == 1, run.out
    message = "安装目录 C:\\orvanto 已存在且不为空，无人值守安装只在指定 --force/-f 时清空它"
    assert mask(run.out).endswith(step_failed("检查安装目录", message) + f"\n安装过程出错: {message}\n" + LOG_LINE), \
        run.out
    assert "按任意键" not in run.out
    assert (machine.install_dir / "data" / "db.sqlite").read_text() == "theirs"
    assert publisher.requests("node", 0) == [] == publisher.requests("node", 1)


def test_an_unattended_uninstall_removes_everything_without_waiting(machine, publisher):
    assert machine.run("-y", "-c").status == 0
    run = machine.run("-y", "-uninstall")
    assert run.status == 0, run.out
    assert run.out.startswith("\033[93m确定要卸载 Orvanto 吗？此操作将删除所有相关文件、快捷方式和安装信息。 (y/n): \033[0my\n")
    assert "按任意键" not in run.out and mask(run.out).endswith(LOG_LINE)
    assert not machine.install_dir.exists()
    assert list(machine.desktop.iterdir()) == []


def test_a_second_run_ends_with_1618_while_the_first_waits(machine, publisher, tmp_path):
    first = LiveRun(machine, tmp_path / "first", "-c")
    try:
        first.type(KEY)
        first.wait_for(LICENSE_PROMPT)
        reports = len(publisher.reports())
        for args in (["-y", "-c"], ["-uninstall"]):
            out, status = status_from_windows(machine, *args, stdin=KEY)
            assert status == 1618, out
            # The second run changes nothing in the logs folder, and writes
            # a log there only where the folder is admin-only as it is,
            # which Wine never reads back (and the harness removes the data
            # folder before each start): there it runs without one.
            log = LOG_LINE if LOG_LINE in mask(out) else ""
            assert mask(out) == BUSY + log + ("" if "-y" in args else KEY_WAIT), out
        assert len(publisher.reports()) == reports
        assert not machine.install_dir.exists()
        first.type("y\n" + KEY)
        status, out = first.finish()
        assert status == 0, out
    finally:
        if first.process.poll() is None:
            first.process.kill()
    assert_installed(machine, PUBLIC_IP)


def test_a_data_folder_someone_else_made_is_left_alone_and_no_log_is_kept(machine, publisher):
    # Any user may make folders in ProgramData. Whatever is there, a link
    # swapped in below included, is never entered, moved or deleted.
    planted = machine.c / "ProgramData" / "Orvanto" / "logs" / "a" / "theirs.txt"
    planted.parent.mkdir(parents=True)
    planted.write_text("theirs")
    machine.keep_data_folder = True
    run = machine.run("-y", "-uninstall", "-debug")
    assert run.status == 0, run.out
    assert "无法创建运行日志: C:\\ProgramData\\Orvanto 不是只有管理员可以访问的目录，本次运行不写日志" in run.out, run.out
    assert "详细日志" not in run.out
    assert planted.read_text() == "theirs"
    assert sorted(p.name for p in (machine.c / "ProgramData" / "Orvanto").iterdir()) == ["logs"]


def test_a_killed_run_keeps_its_log_to_its_last_printed_line(machine, publisher, tmp_path):
    size = publisher.package.stat().st_size
    for index in (0, 1):
        publisher.set_rules("node", [{"method": "GET", "rate": size // 30}], index=index)
    live = LiveRun(machine, tmp_path / "killed", "-y", "-c")
    try:
        live.wait_for("下载进度")
        time.sleep(1)
        for pid in wine_processes(machine, "orvanto-installer.exe"):
            os.kill(pid, signal.SIGKILL)
        live.finish(timeout=30)
    finally:
        if live.process.poll() is None:
            live.process.kill()
    shown = screen_lines(live.out())
    texts = log_texts(newest_log(machine))
    assert texts and texts == shown[:len(texts)]
    assert texts[-1].startswith("尝试从节点 [本地] 下载"), texts[-3:]
