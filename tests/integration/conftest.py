"""Harness for the HTTP client under Wine: http_probe.exe against the local
publisher service on loopback ports, plain and TLS.

Each probe run performs one request through the WinHTTP client and returns
the JSON line that http_probe prints (see tools/http_probe/http_probe.cc).
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from wine_harness import ROOT, end_prefix, new_prefix, wine_environment  # noqa: E402,F401
from wine_harness import build_dir as harness_build_dir  # noqa: E402
from publisher import PublisherService  # noqa: E402

HOST_CA_PATH = Path("/usr/local/share/ca-certificates/orvanto-test-ca.crt")
# Renewed well before the certificates' year runs out.
CERT_MAX_AGE_DAYS = 300


@pytest.fixture(scope="session")
def build_dir():
    path = harness_build_dir()
    if not (path / "http_probe.exe").is_file():
        pytest.fail(f"http_probe.exe not built in {path}; run scripts/test")
    return path


@pytest.fixture(scope="session")
def wine_prefix(tmp_path_factory):
    """The prefix of the running test script, or a fresh one of our own."""
    given = os.environ.get("WINEPREFIX")
    if given and (Path(given) / "drive_c" / "windows").is_dir():
        yield Path(given)
        return
    prefix = new_prefix(tmp_path_factory.mktemp("wine") / "prefix")
    yield prefix
    end_prefix(prefix)


@pytest.fixture(scope="session")
def cert_dir(build_dir):
    """One test CA per build directory, so repeated runs trust the same CA."""
    path = build_dir / "http-test-certs"
    ca = path / "ca.pem"
    if ca.is_file() and time.time() - ca.stat().st_mtime > CERT_MAX_AGE_DAYS * 86400:
        shutil.rmtree(path)
    return path


@pytest.fixture(scope="session")
def publisher(cert_dir):
    """api ports: plain, TLS from the test CA, self-signed, and CA-signed for another host."""
    with PublisherService(api_ports=[0, "0:tls", "0:tls=selfsigned", "0:tls=wronghost"],
                          tls_dir=str(cert_dir)) as service:
        yield service


@pytest.fixture
def server(publisher):
    """The service with no rules and an empty request log on every port."""
    publisher.reset()
    publisher.clear_reports()
    yield publisher
    publisher.reset()


@pytest.fixture(scope="session")
def trusted_ca(publisher, cert_dir):
    """The test CA in the host's store, which WinHTTP under Wine trusts."""
    if os.geteuid() != 0:
        pytest.skip("installing the test CA into the host store needs root")
    ca = (cert_dir / "ca.pem").read_bytes()
    if not HOST_CA_PATH.is_file() or HOST_CA_PATH.read_bytes() != ca:
        HOST_CA_PATH.parent.mkdir(parents=True, exist_ok=True)
        HOST_CA_PATH.write_bytes(ca)
        subprocess.run(["update-ca-certificates"], check=True, capture_output=True)
    return HOST_CA_PATH


class Probe:
    def __init__(self, prefix, exe):
        self.env = wine_environment(prefix)
        self.exe = str(exe)

    def __call__(self, url, *args, timeout=60):
        done = subprocess.run(["wine", self.exe, "--url", url, *map(str, args)],
                              capture_output=True, env=self.env, timeout=timeout)
        assert done.returncode == 0, done.stderr.decode(errors="replace")
        result = json.loads(done.stdout.decode("utf-8"))
        for run in result.get("runs", [result]):
            run["body"] = bytes.fromhex(run["body_hex"]) if run["body_hex"] is not None else None
            run["header_map"] = {name: value for name, value in run["headers"]}
        return result


@pytest.fixture(scope="session")
def probe(wine_prefix, build_dir):
    return Probe(wine_prefix, build_dir / "http_probe.exe")


@pytest.fixture
def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@pytest.fixture
def unanswered_port():
    """A loopback port whose accept queue is full: connections neither succeed
    nor get refused, so only a time limit ends them."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(3):
        filler = socket.socket()
        filler.setblocking(False)
        try:
            filler.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(filler)
    time.sleep(0.2)
    yield port
    for sock in fillers + [listener]:
        sock.close()
