"""End-to-end harness: the real orvanto-installer.exe under Wine.

The installer is copied into the prefix's drive C and started as
C:\\setup\\orvanto-installer.exe, so what it prints about itself is the same
on every machine. Each run gets chosen arguments, environment and standard
input; standard output, standard error and the exit status come back as
exact bytes. The fake Windows tools come first on Wine's search path, each
test choosing what they print; the install directory and the desktop are
the prefix's own, emptied before every test.
"""

import os
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "publisher"))

from publisher import PublisherService  # noqa: E402

INSTALLER_WINDOWS_PATH = "C:\\setup\\orvanto-installer.exe"

# The ports that the built-in development settings point at.
API_PORT = 47180
NODE_PORTS = (47181, 47182)
FAKE_TOOLS = ("tasklist", "netstat", "sc", "taskkill", "powershell")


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


def windows_path(path):
    # Wine's drive Z: is the host's root directory.
    return "Z:" + str(path).replace("/", "\\")


def wine_environment(prefix):
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_TELEMETRY"):
        env.pop(name, None)
    env.update(
        WINEPREFIX=str(prefix),
        WINEDEBUG="-all",
        WINEARCH="win64",
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
    )
    return env


@pytest.fixture(scope="session")
def build_dir():
    path = Path(os.environ.get("ORVANTO_BUILD_DIR", ROOT / "build" / "windows"))
    if not (path / "orvanto-installer.exe").is_file():
        pytest.fail(f"orvanto-installer.exe not built in {path}; run scripts/test")
    return path


@pytest.fixture(scope="session")
def wine_prefix(tmp_path_factory):
    """A fresh prefix of our own: the installer writes to drive C and the desktop."""
    prefix = tmp_path_factory.mktemp("wine") / "prefix"
    subprocess.run([str(ROOT / "scripts" / "wine-prefix"), str(prefix)], check=True)
    yield prefix
    subprocess.run(["wineserver", "-k"], env=wine_environment(prefix), check=False)


class Machine:
    """The Windows machine in the prefix: its drive C, the profile and the
    fake tools' answers."""

    def __init__(self, prefix, build, tools_dir):
        self.prefix = prefix
        self.build = build
        self.tools = tools_dir
        self.c = prefix / "drive_c"
        self.profile = next((self.c / "users").glob("*/Desktop")).parent
        self.desktop = self.profile / "Desktop"
        self.install_dir = self.c / "orvanto"
        self.temp = self.profile / "Temp"
        target = self.c / "setup" / "orvanto-installer.exe"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(build / "orvanto-installer.exe", target)

    def reset(self):
        shutil.rmtree(self.install_dir, ignore_errors=True)
        for entry in self.desktop.iterdir():
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
        (self.temp / "orvanto-installer-package.zip").unlink(missing_ok=True)
        shutil.rmtree(self.tools, ignore_errors=True)
        self.tools.mkdir()

    def tool(self, name, out="", status=0):
        """Chooses what a fake Windows tool prints and how it exits."""
        (self.tools / f"{name}.out").write_bytes(out.encode("utf-8") if isinstance(out, str) else out)
        (self.tools / f"{name}.status").write_text(str(status))

    def calls(self, name):
        path = self.tools / f"{name}.calls"
        return path.read_text("utf-8").splitlines() if path.exists() else []

    def run(self, *args, stdin=b"", env=None, timeout=150):
        full_env = wine_environment(self.prefix)
        full_env.update(WINEPATH=windows_path(self.build / "fake_tools"),
                        ORVANTO_FAKE_TOOLS_DIR=windows_path(self.tools))
        full_env.update(env or {})
        if isinstance(stdin, str):
            stdin = stdin.encode("utf-8")
        done = subprocess.run(["wine", INSTALLER_WINDOWS_PATH, *args], input=stdin, capture_output=True,
                              env=full_env, timeout=timeout)
        return Run(done.stdout, done.stderr, done.returncode)


@pytest.fixture(scope="session")
def machine_session(wine_prefix, build_dir, tmp_path_factory):
    return Machine(wine_prefix, build_dir, tmp_path_factory.mktemp("tools") / "answers")


@pytest.fixture
def machine(machine_session):
    machine_session.reset()
    return machine_session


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
