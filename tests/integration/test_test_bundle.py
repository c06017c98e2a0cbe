"""The demo and test bundle and the fake Windows tools: the ZIP that
make_bundle.py packs, the stand-in programs under Wine (when hbbs writes its
key, that the servers run until they are ended by name), and the fakes that
print, exit and record what each test chose, found on WINEPATH ahead of
Wine's own tools."""

import base64
import hashlib
import os
import re
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import pytest

from wine_harness import ROOT, wine_environment

MAKE_BUNDLE = ROOT / "tools" / "test_bundle" / "make_bundle.py"
PROGRAMS = ("hbbs.exe", "hbbr.exe", "apiserver.exe", "control.exe", "orvanto-ctl-web.exe")
ENTRIES = PROGRAMS + ("api/", "api/conf/", "api/conf/config.yaml")
SERVERS = ("hbbs.exe", "hbbr.exe", "apiserver.exe", "orvanto-ctl-web.exe")
TOOLS = ("tasklist", "netstat", "sc", "taskkill")
MSDOS_DIRECTORY, MSDOS_READ_ONLY = 0x10, 0x01
KEY_LINE = re.compile(r"[A-Za-z0-9+/]{43}=\n")


def windows_path(path):
    # Wine's drive Z: is the host's root directory.
    return "Z:" + str(path).replace("/", "\\")


def make_bundle(bin_dir, out):
    return subprocess.run([sys.executable, str(MAKE_BUNDLE), "--bin-dir", str(bin_dir),
                           "--out", str(out), "--print-sha256"],
                          capture_output=True, text=True, timeout=60)


def fake_programs(directory, salt=b""):
    directory.mkdir()
    for name in PROGRAMS:
        (directory / name).write_bytes(b"MZ" + name.encode() * 200 + salt)
    return directory


@pytest.fixture(scope="module")
def built():
    path = Path(os.environ.get("ORVANTO_BUILD_DIR", ROOT / "build" / "windows"))
    wanted = [path / "test_bundle" / name for name in PROGRAMS]
    wanted += [path / "fake_tools" / f"{tool}.exe" for tool in TOOLS]
    missing = [str(exe) for exe in wanted if not exe.is_file()]
    if missing:
        pytest.fail(f"not built: {', '.join(missing)}; build the targets test_bundle_zip and "
                    f"fake_tool_{{{','.join(TOOLS)}}}")
    return path


@pytest.fixture(scope="module")
def wine_env(wine_prefix):
    env = wine_environment(wine_prefix)
    for name in ("ORVANTO_TEST_HBBS", "ORVANTO_FAKE_TOOLS_DIR"):
        env.pop(name, None)
    # A wineserver that outlives each program keeps a start near a tenth of
    # a second instead of two; a no-op when a persistent one already runs.
    subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return env


def run_wine(args, env, cwd, scratch):
    """Runs to its end. Output goes through files, not pipes: the helper
    processes that Wine may start on the way inherit the handles and would
    hold a pipe open long after the program ends."""
    scratch.mkdir(exist_ok=True)
    out_path, err_path = scratch / "stdout", scratch / "stderr"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        status = subprocess.run(["wine", *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, timeout=30).returncode
    return out_path.read_bytes(), err_path.read_bytes(), status


def start_wine(exe, env, cwd):
    return subprocess.Popen(["wine", str(exe)], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def end(process):
    # The wine process is the Windows process itself: killing it ends that.
    process.kill()
    process.wait(timeout=10)


# --- the ZIP ---------------------------------------------------------------

def test_bundle_holds_the_programs_and_the_configuration(tmp_path):
    bin_dir = fake_programs(tmp_path / "bin")
    out = tmp_path / "bundle.zip"
    done = make_bundle(bin_dir, out)
    assert done.returncode == 0, done.stderr
    assert done.stdout == hashlib.sha256(out.read_bytes()).hexdigest() + "\n"

    with zipfile.ZipFile(out) as archive:
        assert archive.testzip() is None
        infos = archive.infolist()
        assert tuple(info.filename for info in infos) == ENTRIES
        for info in infos:
            # Made on MS-DOS/FAT, none read-only: extracted as 0666 files and
            # 0777 directories.
            assert info.create_system == 0, info.filename
            assert not info.external_attr & MSDOS_READ_ONLY, info.filename
            assert bool(info.external_attr & MSDOS_DIRECTORY) == info.is_dir(), info.filename
        files = [info for info in infos if not info.is_dir()]
        methods = [info.compress_type for info in files]
        assert methods.count(zipfile.ZIP_STORED) >= 1
        assert methods.count(zipfile.ZIP_DEFLATED) > methods.count(zipfile.ZIP_STORED)
        for name in PROGRAMS:
            assert archive.read(name) == (bin_dir / name).read_bytes()
        config = archive.read("api/conf/config.yaml").decode("utf-8")
    assert config.count("192.168.1.66") >= 2
    assert "http://192.168.1.66:21114" in config


def test_bundle_bytes_depend_only_on_the_programs(tmp_path):
    first_bin = fake_programs(tmp_path / "first")
    second_bin = fake_programs(tmp_path / "second")
    os.utime(second_bin / "hbbs.exe", (1_000_000_000, 1_000_000_000))
    changed_bin = fake_programs(tmp_path / "changed", salt=b"!")

    digests = []
    for bin_dir in (first_bin, second_bin, changed_bin):
        if bin_dir is second_bin:
            time.sleep(1.1)  # a later second on the clock must not show
        done = make_bundle(bin_dir, tmp_path / f"{bin_dir.name}.zip")
        assert done.returncode == 0, done.stderr
        digests.append(done.stdout.strip())
    assert digests[0] == digests[1]
    assert digests[2] != digests[0]


def test_bundle_needs_every_program(tmp_path):
    bin_dir = fake_programs(tmp_path / "bin")
    (bin_dir / "orvanto-ctl-web.exe").unlink()
    done = make_bundle(bin_dir, tmp_path / "bundle.zip")
    assert done.returncode == 1
    assert "orvanto-ctl-web.exe" in done.stderr
    assert not (tmp_path / "bundle.zip").exists()


def test_built_bundle_packs_the_built_programs(built):
    with zipfile.ZipFile(built / "demo-bundle.zip") as archive:
        for name in PROGRAMS:
            assert archive.read(name) == (built / "test_bundle" / name).read_bytes(), name


# --- the stand-in programs ---------------------------------------------------

@pytest.mark.parametrize("variant, earliest, status", [
    # earliest: seconds after the start before which the key must not be
    # there, None when it must never come; status: None while it should
    # keep running, else its exit status.
    pytest.param(None, 0, None, id="default"),
    pytest.param("now", 0, None, id="now"),
    pytest.param("late:2", 2, None, id="late"),
    pytest.param("never", None, None, id="never"),
    pytest.param("exit", 0, 0, id="exit"),
    pytest.param("late:soon", None, 2, id="bad-variant"),
])
def test_hbbs_key_timing(variant, earliest, status, built, wine_env, tmp_path):
    install = tmp_path / "orvanto"
    install.mkdir()
    env = dict(wine_env)
    if variant is not None:
        env["ORVANTO_TEST_HBBS"] = variant
    key = install / "id_ed25519.pub"
    started = time.monotonic()
    process = start_wine(built / "test_bundle" / "hbbs.exe", env, install)
    try:
        deadline = started + (3 if earliest is None else earliest + 15)
        while not key.exists() and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
        if earliest is None:
            assert not key.exists()
        else:
            assert key.exists(), "no key file"
            assert time.monotonic() - started >= earliest
            text = key.read_text()
            assert KEY_LINE.fullmatch(text), text
            assert len(base64.b64decode(text)) == 32
            # Renamed into place: no partial file stays behind.
            assert sorted(os.listdir(install)) == ["id_ed25519", "id_ed25519.pub"]
        if status is None:
            time.sleep(0.5)
            assert process.poll() is None, "ended by itself"
        else:
            assert process.wait(timeout=10) == status
    finally:
        end(process)


def test_servers_run_until_ended_by_name(built, wine_env, tmp_path):
    env = dict(wine_env, ORVANTO_TEST_HBBS="never")
    processes = [start_wine(built / "test_bundle" / name, env, tmp_path) for name in SERVERS]
    try:
        time.sleep(1.5)
        assert [process.poll() for process in processes] == [None] * len(SERVERS)
        names = [arg for name in SERVERS for arg in ("/IM", name)]
        _, err, status = run_wine(["taskkill", "/F", *names], env, tmp_path, tmp_path / "kill")
        assert status == 0, err
        for process in processes:
            process.wait(timeout=10)
    finally:
        for process in processes:
            end(process)


def test_control_prints_a_line_and_exits(built, wine_env, tmp_path):
    out, _, status = run_wine([str(built / "test_bundle" / "control.exe")], wine_env, tmp_path,
                              tmp_path / "run")
    assert status == 0
    lines = out.decode("utf-8").splitlines()
    assert len(lines) == 1 and lines[0].endswith(windows_path(tmp_path))


# --- the fake Windows tools ---------------------------------------------------

@pytest.mark.parametrize("tool, args, out, err, status_file, status", [
    # None: the file is not there.
    pytest.param("tasklist", [],
                 b"Image Name       PID\r\n=========== =====\r\nHBBS.EXE        1234\r\n",
                 None, "0", 0, id="tasklist"),
    pytest.param("netstat", ["-an"],
                 b"  TCP    10.0.0.2:50000    203.0.113.9:21119    ESTABLISHED\r\n",
                 b"", None, 0, id="netstat"),
    # A host process sees only the low 8 bits of a Windows exit status.
    pytest.param("sc", ["stop", "Orvanto"], "[SC] OpenService 失败 5:\r\n".encode("gbk"),
                 None, "5\r\n", 5, id="sc"),
    pytest.param("taskkill", ["/F", "/IM", "hbbs.exe"], None,
                 b'ERROR: The process "hbbs.exe" not found.\r\n', "128", 128, id="taskkill"),
])
def test_fake_tool_plays_its_part(tool, args, out, err, status_file, status, built, wine_env,
                                  tmp_path):
    chosen = tmp_path / "tools"
    chosen.mkdir()
    for suffix, content in ((".out", out), (".err", err)):
        if content is not None:
            (chosen / f"{tool}{suffix}").write_bytes(content)
    if status_file is not None:
        (chosen / f"{tool}.status").write_text(status_file)
    (chosen / f"{tool}.calls").write_bytes(b"an earlier run\n")
    env = dict(wine_env, WINEPATH=windows_path(built / "fake_tools"),
               ORVANTO_FAKE_TOOLS_DIR=windows_path(chosen))

    # cmd looks the tool up on PATH, where Wine's own tasklist, netstat, sc
    # and taskkill also are.
    got_out, got_err, got_status = run_wine(["cmd", "/c", tool, *args], env, tmp_path,
                                            tmp_path / "run")
    assert (got_out, got_err, got_status) == (out or b"", err or b"", status)
    calls = (chosen / f"{tool}.calls").read_text(encoding="utf-8")
    assert calls == "an earlier run\n" + subprocess.list2cmdline(args) + "\n"
