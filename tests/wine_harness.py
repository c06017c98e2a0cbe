"""What every Wine test here shares: the repository root, the environment a
Windows program runs with, Windows paths of host files, and a fresh prefix."""

import os
import subprocess
import time
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "publisher"))


def wine_environment(prefix):
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    # A proxy from the outer environment must not divert loopback requests,
    # and an opt-out from the outer environment must not hide reports.
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_TELEMETRY"):
        env.pop(name, None)
    env.update(
        WINEPREFIX=str(prefix),
        WINEDEBUG="-all",
        WINEARCH="win64",
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
    )
    return env


def windows_path(path):
    # Wine's drive Z: is the host's root directory.
    return "Z:" + str(path).replace("/", "\\")


def build_dir():
    # Absolute, since Windows paths are made from it: a relative one would
    # turn into a Z: path that names nothing.
    return Path(os.environ.get("ORVANTO_BUILD_DIR", ROOT / "build" / "windows")).resolve()


def new_prefix(prefix):
    """A fresh prefix with its persistent wineserver; end it with end_prefix."""
    subprocess.run([str(ROOT / "scripts" / "wine-prefix"), str(prefix)], check=True)
    return prefix


def end_prefix(prefix):
    subprocess.run(["wineserver", "-k"], env=wine_environment(prefix), check=False)


class WindowsProgram:
    """Runs one Windows program under Wine with the prefix's environment. The
    completed run carries .out and .err as text and .elapsed in seconds."""

    def __init__(self, prefix, exe):
        self.env = wine_environment(prefix)
        self.exe = str(exe)

    def __call__(self, *args, stdin="", env=None, timeout=120):
        started = time.monotonic()
        done = subprocess.run(["wine", self.exe, *map(str, args)], input=stdin.encode("utf-8"),
                              capture_output=True, env={**self.env, **(env or {})}, timeout=timeout)
        done.elapsed = time.monotonic() - started
        done.out = done.stdout.decode("utf-8", errors="replace")
        done.err = done.stderr.decode("utf-8", errors="replace")
        return done
