"""End-to-end harness: the real orvanto-installer.exe under Wine.

The installer is copied into the prefix's drive C and started as
C:\\setup\\orvanto-installer.exe, so what it prints about itself is the same
on every machine. Each run gets chosen arguments, environment and standard
input; standard output, standard error and the exit status come back as
exact bytes.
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


def wine_environment(prefix):
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env.update(
        WINEPREFIX=str(prefix),
        WINEDEBUG="-all",
        WINEARCH="win64",
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
    )
    env.pop("NO_TELEMETRY", None)
    return env


@pytest.fixture(scope="session")
def build_dir():
    path = Path(os.environ.get("ORVANTO_BUILD_DIR", ROOT / "build" / "windows"))
    if not (path / "orvanto-installer.exe").is_file():
        pytest.fail(f"orvanto-installer.exe not built in {path}; run scripts/test")
    return path


@pytest.fixture(scope="session")
def wine_prefix(tmp_path_factory):
    """The prefix of the running test script, or a fresh one of our own."""
    given = os.environ.get("WINEPREFIX")
    if given and (Path(given) / "drive_c" / "windows").is_dir():
        yield Path(given)
        return
    prefix = tmp_path_factory.mktemp("wine") / "prefix"
    subprocess.run([str(ROOT / "scripts" / "wine-prefix"), str(prefix)], check=True)
    yield prefix
    subprocess.run(["wineserver", "-k"], env=wine_environment(prefix), check=False)


class Installer:
    def __init__(self, prefix, exe):
        self.prefix = prefix
        target = prefix / "drive_c" / "setup" / "orvanto-installer.exe"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(exe, target)

    def run(self, *args, stdin=b"", env=None, timeout=90):
        full_env = wine_environment(self.prefix)
        full_env.update(env or {})
        done = subprocess.run(
            ["wine", INSTALLER_WINDOWS_PATH, *args],
            input=stdin,
            capture_output=True,
            env=full_env,
            timeout=timeout,
        )
        return Run(done.stdout, done.stderr, done.returncode)


@pytest.fixture(scope="session")
def installer(wine_prefix, build_dir):
    return Installer(wine_prefix, build_dir / "orvanto-installer.exe")


@pytest.fixture
def publisher(tmp_path):
    """The local publisher service and download nodes on the ports the
    development build points at."""
    with PublisherService(api_ports=[API_PORT], node_ports=list(NODE_PORTS),
                          db=str(tmp_path / "telemetry.sqlite")) as service:
        yield service
