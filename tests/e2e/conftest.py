"""End-to-end harness: the real orvanto-installer.exe under Wine.

The installer is copied into the prefix's drive C and started as
C:\\setup\\orvanto-installer.exe, so what it prints about itself is the same
on every machine. Each run gets chosen arguments, environment and standard
input; standard output, standard error and the exit status come back as
exact bytes. The fake Windows tools come first on Wine's search path, each
test choosing what they print; the install directory and the desktop are
the prefix's own, emptied before every test. A test that takes a tool out of
Windows altogether gets a machine with a fresh prefix of its own.
"""

import shutil
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from wine_harness import build_dir as harness_build_dir  # noqa: E402
from wine_harness import end_prefix, new_prefix, wine_environment, windows_path  # noqa: E402
from publisher import PublisherService  # noqa: E402
from transcript import INSTALLER_WINDOWS_PATH  # noqa: E402


# The ports that the built-in development settings point at.
API_PORT = 47180
NODE_PORTS = (47181, 47182)
FAKE_TOOLS = ("tasklist", "netstat", "sc", "taskkill")


@dataclass
class Run:
    stdout: bytes
    stderr: bytes
    status: int

    @property
    def out(self):
        return self.stdout.decode("utf-8")

    @property
    def err(self):
        return self.stderr.decode("utf-8")


@pytest.fixture(scope="session")
def build_dir():
    path = harness_build_dir()
    if not (path / "orvanto-installer.exe").is_file():
        pytest.fail(f"orvanto-installer.exe not built in {path}; run scripts/test")
    return path


@pytest.fixture(scope="session")
def wine_prefix(tmp_path_factory):
    """A fresh prefix of our own: the installer writes to drive C and the desktop."""
    prefix = new_prefix(tmp_path_factory.mktemp("wine") / "prefix")
    yield prefix
    end_prefix(prefix)


class Machine:
    """The Windows machine in the prefix: its drive C, the profile and the
    fake tools' answers."""

    def __init__(self, prefix, build, tools_dir, own_prefix=False):
        self.prefix = prefix
        self.build = build
        self.tools = tools_dir
        self.own_prefix = own_prefix
        self.removed_tools = set()
        self.keep_data_folder = False
        # Wine puts it before the prefix's own PATH.
        self.search_dir = build / "fake_tools"
        self.c = prefix / "drive_c"
        self.profile = next((self.c / "users").glob("*/Desktop")).parent
        self.desktop = self.profile / "Desktop"
        self.install_dir = self.c / "orvanto"
        self.temp = self.profile / "Temp"
        target = self.c / "setup" / "orvanto-installer.exe"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(build / "orvanto-installer.exe", target)

    def temporary_packages(self):
        """The installer's temporary packages in the Temp folder (each run names its own)."""
        return sorted(self.temp.glob("orvanto-installer-package-*.zip"))

    def reset(self):
        self.keep_data_folder = False
        shutil.rmtree(self.install_dir, ignore_errors=True)
        shutil.rmtree(self.c / "ProgramData" / "Orvanto", ignore_errors=True)
        for entry in self.desktop.iterdir():
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
        for package in self.temporary_packages():
            package.unlink(missing_ok=True)
        shutil.rmtree(self.tools, ignore_errors=True)
        self.tools.mkdir()

    def tool(self, name, out="", status=0, hang=False):
        """Chooses what a fake Windows tool prints and how it exits; one that
        hangs never exits, and leaves a copy of itself holding its output."""
        (self.tools / f"{name}.out").write_bytes(out.encode("utf-8") if isinstance(out, str) else out)
        (self.tools / f"{name}.status").write_text(str(status))
        if hang:
            (self.tools / f"{name}.hang").touch()

    def calls(self, name):
        path = self.tools / f"{name}.calls"
        return path.read_text("utf-8").splitlines() if path.exists() else []

    def remove_tool(self, name):
        """Takes a Windows tool off the machine altogether: its fake, if it
        has one, leaves the search path and so does every copy Wine's prefix
        has (Wine 8 has a powershell.exe on its PATH). The prefix stays without it, so only a
        machine with a prefix of its own may lose a tool."""
        assert self.own_prefix, "the shared prefix keeps its tools; use own_machine"
        self.removed_tools.add(name)
        remaining = self.tools.parent / "search_path"
        shutil.rmtree(remaining, ignore_errors=True)
        remaining.mkdir()
        for tool in set(FAKE_TOOLS) - self.removed_tools:
            shutil.copy2(self.build / "fake_tools" / f"{tool}.exe", remaining)
        self.search_dir = remaining
        for found in list((self.c / "windows").rglob("*")):
            if found.name.lower() == f"{name}.exe" and found.is_file():
                found.unlink()

    def environment(self, env=None):
        """What a Windows program started on this machine runs with.

        Wine reads back no folder as admin-only, so the data folder that one
        run made would be someone else's to the next, which would then keep
        no log; on Windows it stays the installer's own. So each start finds
        no data folder, as the first run on a machine does, unless a test
        keeps it (keep_data_folder)."""
        if not self.keep_data_folder:
            shutil.rmtree(self.c / "ProgramData" / "Orvanto", ignore_errors=True)
        return self.helper_environment(env)

    def helper_environment(self, env=None):
        """What a helper program started beside a running installer runs
        with: the machine's, the data folder that run made left alone (the
        installer keeps a copy of itself there at its end)."""
        full = wine_environment(self.prefix)
        full.update(WINEPATH=windows_path(self.search_dir), ORVANTO_FAKE_TOOLS_DIR=windows_path(self.tools))
        full.update(env or {})
        return full

    def run(self, *args, stdin=b"", env=None, timeout=150):
        if isinstance(stdin, str):
            stdin = stdin.encode("utf-8")
        done = subprocess.run(["wine", INSTALLER_WINDOWS_PATH, *args], input=stdin, capture_output=True,
                              env=self.environment(env), timeout=timeout)
        return Run(done.stdout, done.stderr, done.returncode)

    def timed_run(self, *args, stdin=b"", env=None, timeout=150):
        """A run, and the seconds from its start to the last byte it printed:
        what the installer itself spent, apart from how long Wine then takes
        to take the process down (which on a slow machine, with a connection
        a server still holds, has been seen to take twenty seconds more)."""
        if isinstance(stdin, str):
            stdin = stdin.encode("utf-8")
        started = time.monotonic()
        child = subprocess.Popen(["wine", INSTALLER_WINDOWS_PATH, *args], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment(env))
        out, err, last = [], [], [started]

        def drain(stream, into, stamp):
            for chunk in iter(lambda: stream.read1(65536), b""):
                into.append(chunk)
                if stamp:
                    last[0] = time.monotonic()

        readers = [threading.Thread(target=drain, args=(child.stdout, out, True)),
                   threading.Thread(target=drain, args=(child.stderr, err, False))]
        for reader in readers:
            reader.start()
        try:
            child.stdin.write(stdin)
            child.stdin.close()
        except BrokenPipeError:
            pass
        try:
            child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            child.kill()
            raise
        finally:
            for reader in readers:
                reader.join(timeout=timeout)
        return Run(b"".join(out), b"".join(err), child.returncode), last[0] - started


@pytest.fixture(scope="session")
def machine_session(wine_prefix, build_dir, tmp_path_factory):
    return Machine(wine_prefix, build_dir, tmp_path_factory.mktemp("tools") / "answers")


@pytest.fixture
def machine(machine_session):
    machine_session.reset()
    return machine_session


@pytest.fixture
def own_machine(build_dir, tmp_path):
    """A machine with a fresh prefix of its own, for a test that changes
    Windows itself; it costs the start of a prefix."""
    prefix = tmp_path / "prefix"
    try:
        new_prefix(prefix)
        machine = Machine(prefix, build_dir, tmp_path / "tools" / "answers", own_prefix=True)
        machine.tools.parent.mkdir()
        machine.reset()
        yield machine
    finally:
        end_prefix(prefix)


@pytest.fixture
def installer(machine):
    return machine


@pytest.fixture
def publisher(tmp_path, build_dir):
    """The local publisher service and download nodes on the ports the
    development build points at, serving the demo bundle."""
    with PublisherService(api_ports=[API_PORT], node_ports=list(NODE_PORTS),
                          package=build_dir / "demo-bundle.zip",
                          db=str(tmp_path / "telemetry.sqlite")) as service:
        yield service
