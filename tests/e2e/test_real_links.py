"""Whole installations on the machines people really have: links that are
slow or crawl, a temporary folder on a full disk, files that another program
holds open, a user who presses Ctrl+C, a desktop folder where a file is
expected. The real exe under Wine against the local publisher and its two
nodes; the long waits are few and each one is the installer's own limit."""

import os
import re
import signal
import subprocess
import time
import zipfile
from pathlib import Path

import pytest

from test_install import KEY, PUBLIC_IP, assert_installed, desktop_path, head, installed_key, step_seconds
from transcript import (CONFIRM_PROMPT, DOWNLOADED, INSTALLER_WINDOWS_PATH, KEY_WAIT, NODE_LEAD, checks,
                        download_step_start, failure, mask, package_stage, preset_rows, section, step, step_done,
                        step_failed, step_start)
from wine_harness import windows_path

FIRST_NODE = "http://127.0.0.1:47181/orvanto-server.zip"
# The temporary package: this run's own name in the Temp folder.
PACKAGE_NAME = r"orvanto-installer-package-\d+-[0-9a-f]{8}\.zip"
STATUS_CONTROL_C_EXIT = 0xC000013A
INTERRUPTED = "\n\033[93m安装已中断\033[0m\n"
REDRAW = "\r\033[93m下载进度: "
SAVE_FAILED = "无法保存安装包 "


def package_windows_path(machine):
    """A pattern of the temporary package's Windows path."""
    return re.escape(f"C:\\users\\{machine.profile.name}\\Temp\\") + PACKAGE_NAME


def cloud_installation(machine, attempts=NODE_LEAD + DOWNLOADED):
    """The whole transcript of a completed installation with -c."""
    return (head() + checks() + preset_rows("云服务器", PUBLIC_IP) + step("检查安装目录")
            + package_stage(PUBLIC_IP, desktop_path(machine), installed_key(machine), attempts) + KEY_WAIT)


def first_node_comes_first(publisher):
    # A small delay on the second node's probe fixes the order of the nodes.
    publisher.set_rules("node", [{"method": "HEAD", "delay": 0.3}], index=1)


def node_gets(publisher, index):
    return [r for r in publisher.requests("node", index) if r["method"] == "GET"]



class LiveRun:
    """The installer running in the background, its output going to a file
    that the test watches as it grows (a pipe may be held open by a helper
    that Wine starts, long after the installer ends)."""

    def __init__(self, machine, scratch, *args, env=None):
        scratch.mkdir()
        self.out_path = scratch / "live.out"
        self._out = open(self.out_path, "wb")
        self._err = open(scratch / "live.err", "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen(["wine", INSTALLER_WINDOWS_PATH, *args], stdin=subprocess.PIPE,
                                        stdout=self._out, stderr=self._err, env=machine.environment(env))

    def type(self, text):
        self.process.stdin.write(text.encode("utf-8"))
        self.process.stdin.flush()

    def out(self):
        return self.out_path.read_bytes().decode("utf-8", errors="replace")

    def wait_for(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.out():
            assert self.process.poll() is None, f"ended before {text!r}:\n{self.out()}"
            assert time.monotonic() < deadline, f"no {text!r} in {timeout} s:\n{self.out()}"
            time.sleep(0.05)

    def finish(self, timeout=150):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        status = self.process.wait(timeout=timeout)
        self._out.close()
        self._err.close()
        return status, self.out()


@pytest.fixture
def live_run(machine, tmp_path):
    """Starts LiveRuns; any still running at the end is killed."""
    runs = []

    def start(*args, env=None):
        runs.append(LiveRun(machine, tmp_path / str(len(runs)), *args, env=env))
        return runs[-1]

    yield start
    for run in runs:
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait(timeout=30)


def redraw_times(live, until, poll=0.02, timeout=200):
    """Watches the output until `until` appears or the run ends; the moment
    each progress redraw was first seen, by its offset in the output."""
    seen = {}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        text = live.out()
        now = time.monotonic()
        for match in re.finditer(re.escape(REDRAW), text):
            seen.setdefault(match.start(), now)
        if until in text or live.process.poll() is not None:
            return seen
        time.sleep(poll)
    pytest.fail(f"no {until!r} in {timeout} s")


# --- Slow and crawling links -------------------------------------------------


@pytest.mark.slow
def test_a_slow_steady_link_takes_longer_than_a_minute_on_its_first_attempt(machine, publisher):
    # The package is pinned by its digest, so the demo bundle itself is slowed
    # down to take about 80 s: well past the minute that once cut every attempt.
    size = publisher.package.stat().st_size
    rate = size // 80
    first_node_comes_first(publisher)
    publisher.set_rules("node", [{"method": "GET", "rate": rate}], index=0)
    run, seconds = machine.timed_run("-c", stdin=KEY + "y\n" + KEY, timeout=250)
    assert run.status == 0, run.out
    assert mask(run.out) == cloud_installation(machine)
    assert len(node_gets(publisher, 0)) == 1 and node_gets(publisher, 1) == []
    assert publisher.counts("node", 0)["body_bytes"] == size
    assert seconds > 75
    assert_installed(machine, PUBLIC_IP)


def test_a_slow_link_redraws_its_progress_at_least_once_a_second(machine, publisher, live_run):
    size = publisher.package.stat().st_size
    rate = 40_000
    first_node_comes_first(publisher)
    publisher.set_rules("node", [{"method": "GET", "rate": rate}], index=0)
    live = live_run("-c")
    live.type(KEY + "y\n" + KEY)
    seen = redraw_times(live, "下载完成")
    status, out = live.finish()
    assert status == 0, out
    assert mask(out) == cloud_installation(machine)
    redraws = sorted(seen.values())
    duration = redraws[-1] - redraws[0]
    assert duration >= 0.8 * size / rate, redraws
    gaps = [b - a for a, b in zip(redraws, redraws[1:])]
    # Polling the output adds its own slack to each gap, never takes any away.
    assert max(gaps) <= 1.0, gaps
    assert len(redraws) >= duration
    assert_installed(machine, PUBLIC_IP)


# Found by this test: past the crawl deadline each read still waits 250 ms
# for bytes (ReadWait in platform/http-win32.cc), so a body that trickles in
# small pieces more often than that is never cut, however slow it is.
@pytest.mark.slow
def test_a_crawl_is_cut_a_minute_after_its_last_64_kib_began(machine, publisher, live_run):
    first_node_comes_first(publisher)
    publisher.set_rules("node", [
        # 100 000 bytes at once, then 30 000 a minute: below 64 KiB a minute,
        # so the window that counts began with the fast bytes.
        {"method": "GET", "times": 1, "fast_bytes": 100_000, "rate": 500},
    ], index=0)
    live = live_run("-c")
    live.type(KEY + "y\n" + KEY)
    deadline = time.monotonic() + 100
    while len(node_gets(publisher, 0)) < 2:
        assert time.monotonic() < deadline, f"the crawl was not cut within 100 s:\n{mask(live.out())}"
        assert live.process.poll() is None, live.out()
        time.sleep(0.2)
    status, out = live.finish()
    assert status == 0, out
    first, second = node_gets(publisher, 0)
    # Then the 2 s pause before the retry. One clean-clone run on a loaded
    # machine took 76 s here (cause not found), hence the wide upper bound;
    # a crawl that is never cut still fails it.
    assert 60 <= second["time"] - first["time"] < 60 + 2 + 20
    cut = (f'<PROGRESS>\033[91m下载失败: Get "{FIRST_NODE}": 传输过慢: 60 秒内收到不足 64 KiB (WinHTTP 12002)'
           '\033[0m\n')
    # The retry goes on from the bytes kept, asking for the rest.
    kept = int(re.fullmatch(r"bytes=(\d+)-", second["range"]).group(1))
    assert 100_000 <= kept <= first["body_bytes"]
    resumed = f"从 {kept / 1048576:.1f}MB 处继续下载...\n"
    assert mask(out) == cloud_installation(machine, NODE_LEAD + cut + "重试第 2/3 次...\n" + resumed + DOWNLOADED)
    assert_installed(machine, PUBLIC_IP)


# --- A full disk ---------------------------------------------------------------


@pytest.fixture
def small_temp(machine):
    """Mounts a tmpfs of the asked size over the prefix's temporary folder."""
    mounted = []

    def mount(size):
        machine.temp.mkdir(parents=True, exist_ok=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(machine.temp)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs over {machine.temp}: {done.stderr.strip()}")
        mounted.append(machine.temp)
        stat = os.statvfs(machine.temp)
        return stat.f_bavail * stat.f_frsize

    yield mount
    for path in mounted:
        subprocess.run(["umount", str(path)], check=True)


@pytest.mark.parametrize("case", ["free-space-check", "write-fails"])
def test_a_full_disk_ends_the_download_at_once(machine, publisher, small_temp, case):
    size = publisher.package.stat().st_size
    if case == "free-space-check":
        free = small_temp("256k")
    else:
        # A 1 MiB volume less what fills it leaves too little room, and with
        # no declared length nothing can be checked before the body comes.
        free = small_temp("1m")
        (machine.temp / "filler").write_bytes(b"\0" * ((1 << 20) - (256 << 10)))
        for index in (0, 1):
            publisher.set_rules("node", [{"method": "GET", "no_length": True}], index=index)
    run, seconds = machine.timed_run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 1, run.out
    out = mask(run.out)
    found = re.search(re.escape(SAVE_FAILED) + "(" + package_windows_path(machine) + "): ([^\n]+)\n", out)
    assert found, out
    path, reason = found.groups()
    if case == "free-space-check":
        assert reason == f"磁盘空间不足，需要 {size} 字节，可用 {free} 字节"
    message = SAVE_FAILED + path + ": " + reason
    # One attempt, no retry, no other node, no "下载完成": the failure at once.
    assert out.endswith(download_step_start() + NODE_LEAD + step_failed("下载Orvanto", message)
                        + failure("安装过程出错: ", message)), out
    assert sum(len(node_gets(publisher, i)) for i in (0, 1)) == 1
    assert not machine.temporary_packages()
    assert not (machine.install_dir / "hbbs.exe").exists()
    assert seconds < 40


# --- Ctrl+C --------------------------------------------------------------------


def wine_processes(machine, name):
    """Pids of this prefix's Windows processes whose command line names `name`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if name.lower() in cmdline.lower() and f"WINEPREFIX={machine.prefix}".encode() in environ:
            found.append(int(entry.name))
    return found


def gone_within(machine, name, seconds):
    deadline = time.monotonic() + seconds
    while wine_processes(machine, name):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


@pytest.fixture
def no_stray_servers(machine):
    yield
    for pid in wine_processes(machine, "hbbs.exe"):
        os.kill(pid, signal.SIGKILL)


@pytest.mark.parametrize("stage", ["download", "key"])
def test_ctrl_c_ends_the_run_and_leaves_nothing_behind(machine, publisher, tmp_path, no_stray_servers, stage):
    sender = machine.build / "console_interrupt.exe"
    if not sender.is_file():
        pytest.fail(f"not built: {sender}")
    if stage == "download":
        # A part of the package, then nothing: the download waits on.
        for index in (0, 1):
            publisher.set_rules("node", [{"method": "GET", "fast_bytes": 100_000, "rate": 0}], index=index)
        env, delay_ms = {}, 20_000
    else:
        # The stand-in never writes its key, so the key step waits its minute.
        env, delay_ms = {"ORVANTO_TEST_HBBS": "never"}, 25_000
    stdin_path = tmp_path / "stdin"
    stdin_path.write_text(KEY + "y\n" + KEY)
    out_path, report_path = tmp_path / "out", tmp_path / "report"
    with open(stdin_path, "rb") as stdin, open(out_path, "wb") as out, open(report_path, "wb") as report:
        sending = subprocess.Popen(["wine", windows_path(sender), "ctrl-c", str(delay_ms), INSTALLER_WINDOWS_PATH,
                                    "-c"], stdin=stdin, stdout=out, stderr=report, env=machine.environment(env))
        # What the interrupt falls on, seen while it is still there.
        package_seen = hbbs_seen = False
        while sending.poll() is None:
            package_seen |= bool(machine.temporary_packages())
            hbbs_seen |= bool(wine_processes(machine, "hbbs.exe"))
            time.sleep(0.2)
    report = report_path.read_text("utf-8", errors="replace")
    out = out_path.read_bytes().decode("utf-8")
    if report.startswith("not sent") or "no console" in report:
        pytest.skip(f"Wine cannot interrupt the installer here: {report.strip()}")
    assert report.endswith(f"sent\nexit status 0x{STATUS_CONTROL_C_EXIT:08X}\n"), report + out
    assert out.endswith(INTERRUPTED) and out.count("安装已中断") == 1, out
    if stage == "download":
        assert package_seen and len(node_gets(publisher, 0) + node_gets(publisher, 1)) == 1
        assert mask(out).endswith(download_step_start() + NODE_LEAD + "<PROGRESS>" + INTERRUPTED), out
    else:
        assert hbbs_seen and step_start("生成连接密钥") in out and "保存安装信息" not in out, out
    assert not machine.temporary_packages()
    assert gone_within(machine, "hbbs.exe", 5), "hbbs.exe outlived the interrupted installer"


def test_ctrl_c_at_the_closing_wait_leaves_a_completed_installation(machine, publisher, tmp_path):
    sender = machine.build / "console_interrupt.exe"
    if not sender.is_file():
        pytest.fail(f"not built: {sender}")
    trigger = tmp_path / "interrupt-now"
    out_path, report_path = tmp_path / "out", tmp_path / "report"
    with open(out_path, "wb") as out, open(report_path, "wb") as report:
        sending = subprocess.Popen(["wine", windows_path(sender), "ctrl-c", "after:" + windows_path(trigger),
                                    INSTALLER_WINDOWS_PATH, "-c"], stdin=subprocess.PIPE, stdout=out,
                                   stderr=report, env=machine.environment())
        try:
            # A key for the announcement and the terms; the pipe stays open,
            # so the closing wait waits for a key that never comes.
            sending.stdin.write((KEY + "y\n").encode("utf-8"))
            sending.stdin.flush()
            deadline = time.monotonic() + 120
            # The wait is the installer's own, begun before its line is
            # printed: a Ctrl+C sent as soon as the line shows answers it.
            while not out_path.read_bytes().endswith(KEY_WAIT.encode("utf-8")):
                assert sending.poll() is None, out_path.read_bytes().decode("utf-8", errors="replace")
                assert time.monotonic() < deadline, out_path.read_bytes().decode("utf-8", errors="replace")
                time.sleep(0.1)
            trigger.write_text("")
            sending.wait(timeout=60)
        finally:
            sending.stdin.close()
            if sending.poll() is None:
                sending.kill()
    report = report_path.read_text("utf-8", errors="replace")
    out = out_path.read_bytes().decode("utf-8")
    if report.startswith("not sent") or "no console" in report:
        pytest.skip(f"Wine cannot interrupt the installer here: {report.strip()}")
    # The Ctrl+C answered the wait: the installation's own status, no
    # interruption's line, nothing undone.
    assert report == "sent\nexit status 0x00000000\n", report + out
    assert mask(out) == cloud_installation(machine), out
    assert_installed(machine, PUBLIC_IP)
    [posted] = publisher.reports()
    assert posted["json"]["status"] == "success"


def test_a_killed_installer_takes_the_server_it_started_with_it(machine, publisher, live_run, no_stray_servers):
    live = live_run("-c", env={"ORVANTO_TEST_HBBS": "never"})
    live.type(KEY + "y\n" + KEY)
    live.wait_for(step_start("生成连接密钥"))
    deadline = time.monotonic() + 20
    while not wine_processes(machine, "hbbs.exe"):
        assert time.monotonic() < deadline, "hbbs.exe never started"
        time.sleep(0.2)
    # Past the moment between its start and its joining the job: the
    # installer waits its minute for the key from here on.
    time.sleep(2)
    killed = wine_processes(machine, "orvanto-installer.exe")
    for pid in killed:
        os.kill(pid, signal.SIGKILL)
    live.finish(timeout=30)
    # Nothing of the installer runs to end it: the job it was put in does.
    assert gone_within(machine, "hbbs.exe", 10), f"hbbs.exe outlived the killed installer ({killed})"


# --- Files held by another program ---------------------------------------------------


@pytest.mark.parametrize("hold_ms, succeeds", [(1_000, True), (10_000, False)], ids=["for-1-s", "for-10-s"])
def test_a_held_file_in_the_install_directory_is_waited_for_a_while(machine, publisher, live_run, hold_ms,
                                                                      succeeds):
    holder_exe = machine.build / "file_holder.exe"
    if not holder_exe.is_file():
        pytest.fail(f"not built: {holder_exe}")
    held = machine.install_dir / "old" / "data.db"
    held.parent.mkdir(parents=True)
    held.write_text("old")
    live = live_run("-f")
    # The menu's confirmation is the last stop before the clean-up: the hold
    # begins there, so it is on when the clean-up runs.
    live.type(KEY + "y\n1\n")
    live.wait_for(CONFIRM_PROMPT)
    holder = subprocess.Popen(["wine", windows_path(holder_exe), "C:\\orvanto\\old\\data.db", str(hold_ms)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=machine.helper_environment())
    try:
        assert holder.stdout.readline() == b"held\n", holder.stderr.read()
        live.type("y\n" + KEY)
        status, out = live.finish(timeout=200)
    finally:
        holder.wait(timeout=30)
    label = "检查安装目录"
    if succeeds:
        assert status == 0, out
        assert "\n\033[93m--force 已启用，正在清空安装目录 C:\\orvanto\033[0m\n" in out
        assert not held.parent.exists()
        assert_installed(machine, PUBLIC_IP)
    else:
        assert status == 1, out
        message = re.search(r"(无法清理目录 C:\\orvanto，请确保没有程序正在运行: [^\n]*data\.db[^\n]*)\n",
                            out).group(1)
        assert mask(out).endswith(step_failed(label, message) + failure("安装过程出错: ", message)), out
        assert held.read_text() == "old"
        assert not (machine.install_dir / "hbbs.exe").exists()
        assert publisher.counts("node", 0)["requests"] == publisher.counts("node", 1)["requests"] == 0


@pytest.mark.parametrize("hold_s, succeeds", [(1, True), (10, False)], ids=["for-1-s", "for-10-s"])
def test_a_program_held_as_it_is_unpacked_is_waited_for_a_while(machine, publisher, live_run, hold_s, succeeds):
    holder_exe = machine.build / "file_holder.exe"
    if not holder_exe.is_file():
        pytest.fail(f"not built: {holder_exe}")
    program = "hbbs.exe"
    held = f"C:\\orvanto\\{program}"
    # About ten seconds of download: the hold, begun once the download has,
    # is surely on before the package is down and the program unpacked.
    first_node_comes_first(publisher)
    publisher.set_rules("node", [{"method": "GET", "rate": publisher.package.stat().st_size // 10}], index=0)
    live = live_run("-c")
    live.type(KEY + "y\n" + KEY)
    live.wait_for("尝试从节点 [本地] 下载")
    # Made by the holder, as a scanner holds a program the moment it appears;
    # held until the test lets go (at the latest after two minutes).
    holder = subprocess.Popen(["wine", windows_path(holder_exe), "--create", held, "120000"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=machine.helper_environment())
    try:
        assert holder.stdout.readline() == b"held\n", holder.stderr.read()
        assert "下载完成" not in live.out(), "the package was down before the hold began"
        unpacking = "正在解压文件..."
        live.wait_for(unpacking)
        # The hold ends `hold_s` after the extraction began, or stays on when
        # the installer has given up sooner (its last line, the key prompt).
        release = time.monotonic() + hold_s
        while KEY_WAIT not in live.out() and time.monotonic() < release:
            assert live.process.poll() is None, live.out()
            time.sleep(0.05)
        if KEY_WAIT not in live.out():
            holder.kill()
        status, out = live.finish(timeout=200)
        if not succeeds:
            assert holder.poll() is None, "the hold ended before the installer gave up"
            # A second holder meets the first one's hold: the system's words for it.
            second = subprocess.run(["wine", windows_path(holder_exe), held, "0"], capture_output=True,
                                    env=machine.helper_environment(), timeout=60)
            opened = f"file_holder: open {held}: "
            assert second.returncode == 1 and second.stderr.decode().startswith(opened), second.stderr
            reason = second.stderr.decode()[len(opened):].rstrip("\n")
    finally:
        if holder.poll() is None:
            holder.kill()
        holder.wait(timeout=30)
    if succeeds:
        assert status == 0, out
        assert mask(out) == cloud_installation(machine)
        # Unpacked once the hold was over, not before.
        assert step_seconds(out, "解压文件") >= hold_s, out
        with zipfile.ZipFile(publisher.package) as bundle:
            assert (machine.install_dir / program).read_bytes() == bundle.read(program)
        assert_installed(machine, PUBLIC_IP)
    else:
        assert status == 1, out
        message = f"open {held}: {reason}"
        assert mask(out) == (head() + checks() + preset_rows("云服务器", PUBLIC_IP) + step("检查安装目录")
                             + section("安装进度", 8) + download_step_start() + NODE_LEAD + DOWNLOADED
                             + step_done("下载Orvanto") + step_start("解压文件")
                             + f"\033[93m{unpacking}\033[0m\n" + step_failed("解压文件", message)
                             + failure("安装过程出错: ", message))
        # The program is still the holder's empty file, and nothing after it was unpacked.
        assert (machine.install_dir / program).read_bytes() == b""
        assert not (machine.install_dir / "hbbr.exe").exists()
        assert not machine.temporary_packages()
        reports = [r["json"] for r in publisher.reports()]
        failed = [(d["error_message"], d["custom_data"]["last_step"]) for d in reports if d["status"] == "failed"]
        assert failed == [(message, "解压文件")], reports


# --- The desktop -----------------------------------------------------------------


@pytest.mark.parametrize("name", ["Orvanto安装信息.txt", "Orvanto控制台.lnk"])
def test_a_desktop_folder_named_like_our_files_survives_the_uninstall(machine, publisher, name):
    # The shortcut, the record and the copy of it that a cut-short save leaves.
    for ours in ("Orvanto控制台.lnk", "Orvanto安装信息.txt", "Orvanto安装信息.txt.orvanto-new"):
        if ours != name:
            (machine.desktop / ours).write_bytes(b"ours")
    folder = machine.desktop / name
    folder.mkdir()
    (folder / "mine.txt").write_text("keep me")
    run = machine.run("-uninstall", stdin="y\n" + KEY)
    message = f"remove {desktop_path(machine)}\\{name}: 这是一个目录，不是文件"
    assert run.status == 1, run.out
    assert mask(run.out).endswith(failure("卸载过程出错: ", message)), run.out
    assert (folder / "mine.txt").read_text() == "keep me"
    # The rest of ours is gone all the same: a folder named like the shortcut
    # does not keep the record, with its password and key, on the desktop.
    assert sorted(p.name for p in machine.desktop.iterdir()) == [name]
