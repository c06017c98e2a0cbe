"""Tests of the local publisher service and download nodes (loopback only)."""

import base64
import gzip
import http.client
import json
import random
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
import zlib
from collections import namedtuple
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import certs  # noqa: E402
from publisher import HOST, Control, PublisherService  # noqa: E402

PKG = random.Random(7).randbytes(100_000)
PKG_PATH = "/orvanto-server.zip"
HALF = len(PKG) // 2

Result = namedtuple("Result", "status headers body incomplete")


def fetch(port, method="GET", path="/", headers=None, body=None, ctx=None):
    """One request on a fresh connection; a short body is reported, not raised."""
    if ctx is None:
        conn = http.client.HTTPConnection(HOST, port, timeout=10)
    else:
        conn = http.client.HTTPSConnection(HOST, port, timeout=10, context=ctx)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        try:
            data, incomplete = resp.read(), False
        except http.client.IncompleteRead as exc:
            data, incomplete = exc.partial, True
        return Result(resp.status, {k.lower(): v for k, v in resp.getheaders()}, data, incomplete)
    finally:
        conn.close()


@pytest.fixture(scope="session")
def cert_dir(tmp_path_factory):
    return certs.make_test_certs(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="module")
def svc(tmp_path_factory, cert_dir):
    pkg = tmp_path_factory.mktemp("pkg") / "orvanto-server.zip"
    pkg.write_bytes(PKG)
    service = PublisherService(
        api_ports=[0, "0:tls", "0:tls=selfsigned", "0:tls=wronghost"],
        node_ports=[0, 0], package=pkg, tls_dir=cert_dir)
    with service:
        yield service


@pytest.fixture(autouse=True)
def clean(request):
    if "svc" in request.fixturenames:
        service = request.getfixturevalue("svc")
        service.reset()
        service.clear_reports()


# -- default replies ------------------------------------------------------------

def _announcement_ok(body):
    doc = json.loads(body)
    data = doc["data"]
    return (doc["code"] == 200 and isinstance(data["id"], int) and isinstance(data["priority"], int)
            and any("\u4e00" <= c <= "\u9fff" for c in data["content"])
            and {"type", "start_time", "end_time", "created_at"} <= data.keys())


DEFAULTS = [
    # role, method, path, status, content type prefix, body (bytes, or a predicate)
    ("api", "GET", "/api/version", 200, "application/json", b'{"orvanto_windows_version":"2.0.0"}'),
    ("api", "GET", "/api/public/announcement", 200, "application/json", _announcement_ok),
    *[("api", "GET", f"/ip/{i}", 200, "text/plain", b"203.0.113.7") for i in range(1, 5)],
    ("api", "GET", "/shop", 200, "text/html", lambda b: b"<html>" in b),
    ("api", "GET", "/docs", 200, "text/html", lambda b: b"<html>" in b),
    ("api", "GET", "/api/telemetry", 405, "application/json", lambda b: True),
    ("api", "GET", "/nothing", 404, "application/json", lambda b: True),
    ("node", "HEAD", "/", 200, None, b""),
    ("node", "HEAD", "/any/path", 200, None, b""),
    ("node", "HEAD", PKG_PATH, 200, "application/zip", b""),
    ("node", "GET", PKG_PATH, 200, "application/zip", PKG),
    ("node", "GET", "/other.zip", 404, "text/plain", lambda b: True),
]


@pytest.mark.parametrize("role,method,path,status,ctype,expect", DEFAULTS,
                         ids=[f"{d[0]}-{d[1]}-{d[2]}" for d in DEFAULTS])
def test_default_replies(svc, role, method, path, status, ctype, expect):
    # The client offers gzip; the service must still answer uncompressed.
    r = fetch(svc.port(role), method, path, headers={"Accept-Encoding": "gzip"})
    assert r.status == status
    assert "content-encoding" not in r.headers
    assert ctype is None or r.headers["content-type"].startswith(ctype)
    assert r.body == expect if isinstance(expect, bytes) else expect(r.body)
    want_length = len(PKG) if (method, path) == ("HEAD", PKG_PATH) else len(r.body)
    assert int(r.headers["content-length"]) == want_length


def test_every_node_port_serves_the_package(svc):
    assert [fetch(p, "GET", PKG_PATH).body == PKG for p in svc.ports["node"]] == [True, True]


def test_telemetry_reports_are_stored_even_under_a_failing_rule(svc):
    report = {"request_id": "r-1", "status": "failed", "error_message": "当前版本不是最新版本"}
    raw = json.dumps(report, ensure_ascii=False, separators=(",", ":")).encode()
    headers = {"Content-Type": "application/json", "User-Agent": "Orvanto-Installer"}

    r = fetch(svc.port("api"), "POST", "/api/telemetry", headers, raw)
    assert r.status == 200 and json.loads(r.body)["code"] == 200
    svc.set_rules("api", [{"path": "/api/telemetry", "status": 500, "delay": 0.1}])
    assert fetch(svc.port("api"), "POST", "/api/telemetry", headers, b"not json").status == 500

    first, second = svc.reports()
    assert first["body"] == raw and first["json"] == report
    assert (first["user_agent"], first["content_type"]) == ("Orvanto-Installer", "application/json")
    assert first["port"] == svc.port("api") and first["received_at"]
    assert second["body"] == b"not json" and second["json"] is None


# -- rules ---------------------------------------------------------------------

VERSION = ("api", "GET", "/api/version")
PACKAGE = ("node", "GET", PKG_PATH)

RULE_CASES = [
    # id, rule, request, expected
    ("status+body", {"path": "/api/version", "status": 500, "body": "<html>oops</html>"},
     VERSION, {"status": 500, "body": b"<html>oops</html>"}),
    ("json", {"path": "/api/*", "json": {"orvanto_windows_version": "9.9.9"}},
     VERSION, {"status": 200, "body": b'{"orvanto_windows_version":"9.9.9"}'}),
    ("body_b64+headers", {"path": "/ip/1", "body_b64": base64.b64encode(b"\x00\xff").decode(),
                          "headers": {"Content-Type": "text/html", "X-Test": "1"}},
     ("api", "GET", "/ip/1"), {"body": b"\x00\xff", "content-type": "text/html", "x-test": "1"}),
    ("head status", {"method": "HEAD", "status": 503}, ("node", "HEAD", "/"), {"status": 503}),
    ("gzip", {"path": PKG_PATH, "gzip": True}, PACKAGE,
     {"content-encoding": "gzip", "gunzip": PKG}),
    ("gzip_corrupt", {"path": PKG_PATH, "gzip_corrupt": True}, PACKAGE,
     {"content-encoding": "gzip", "gunzip": None}),
    ("no_length", {"path": PKG_PATH, "no_length": True}, PACKAGE,
     {"content-length": None, "body": PKG}),
    ("length_delta+", {"path": PKG_PATH, "length_delta": 100}, PACKAGE,
     {"content-length": str(len(PKG) + 100), "incomplete": PKG}),
    ("length_delta-", {"path": PKG_PATH, "length_delta": -100}, PACKAGE,
     {"content-length": str(len(PKG) - 100), "body": PKG[:-100]}),
    ("close_mid_body", {"path": PKG_PATH, "close_mid_body": True}, PACKAGE,
     {"content-length": str(len(PKG)), "incomplete": PKG[:HALF]}),
    ("close_mid_body n", {"path": PKG_PATH, "close_mid_body": 10}, PACKAGE, {"incomplete": PKG[:10]}),
    ("gzip+cut", {"path": PKG_PATH, "gzip": True, "close_mid_body": 20}, PACKAGE,
     {"content-encoding": "gzip", "incomplete": gzip.compress(PKG, mtime=0)[:20]}),
    ("redirect", {"path": "/ip/2", "redirect": "/ip/3"}, ("api", "GET", "/ip/2"),
     {"status": 302, "location": "/ip/3", "body": b""}),
    ("redirect 301", {"path": "/ip/2", "redirect": "/ip/3", "status": 301}, ("api", "GET", "/ip/2"),
     {"status": 301, "location": "/ip/3"}),
    ("redirect_loop", {"path": "/ip/*", "redirect_loop": True}, ("api", "GET", "/ip/4?x=1"),
     {"status": 302, "location": "/ip/4?x=1"}),
    ("other method passes", {"method": "POST", "status": 500}, VERSION, {"status": 200}),
    ("other path passes", {"path": "/api/version/*", "status": 500}, VERSION, {"status": 200}),
]


@pytest.mark.parametrize("rule,request_,expected", [c[1:] for c in RULE_CASES],
                         ids=[c[0] for c in RULE_CASES])
def test_rule_shapes_the_reply(svc, rule, request_, expected):
    role, method, path = request_
    svc.set_rules(role, [rule])
    r = fetch(svc.port(role), method, path)
    for key, want in expected.items():
        if key == "status":
            assert r.status == want
        elif key == "body":
            assert not r.incomplete and r.body == want
        elif key == "incomplete":
            assert r.incomplete and r.body == want
        elif key == "gunzip" and want is None:
            with pytest.raises((OSError, EOFError, zlib.error)):
                gzip.decompress(r.body)
        elif key == "gunzip":
            assert gzip.decompress(r.body) == want
        else:
            assert r.headers.get(key) == want, key


def test_times_then_fall_through_and_request_log(svc):
    svc.set_rules("node", [
        {"method": "HEAD", "path": "*", "status": 503, "times": 2},
        {"path": "/orvanto-*", "status": 404},
    ])
    port = svc.port("node")
    steps = [("HEAD", "/", 503), ("HEAD", "/x", 503), ("HEAD", "/", 200),
             ("GET", PKG_PATH, 404), ("GET", "/", 200)]
    got = [fetch(port, m, p, headers={"User-Agent": "Orvanto-Installer"}).status for m, p, _ in steps]
    assert got == [s for _, _, s in steps]

    log = svc.requests("node")
    assert [(e["method"], e["path"], e["rule"]) for e in log] == [
        ("HEAD", "/", 0), ("HEAD", "/x", 0), ("HEAD", "/", None), ("GET", PKG_PATH, 1), ("GET", "/", None)]
    assert all(e["headers"]["User-Agent"] == "Orvanto-Installer" for e in log)
    assert svc.requests("node", 1) == []  # each port keeps its own log


def test_redirects_are_followable_and_loops_are_detected(svc):
    base = svc.url("api")
    svc.set_rules("api", [{"path": "/ip/1", "redirect": base + "/ip/2"},
                          {"path": "/ip/3", "redirect_loop": True}])
    with urllib.request.urlopen(base + "/ip/1", timeout=10) as resp:
        assert resp.read() == b"203.0.113.7"
    with pytest.raises(urllib.error.HTTPError) as err:
        urllib.request.urlopen(base + "/ip/3", timeout=10)
    assert err.value.code == 302
    assert sum(e["path"] == "/ip/3" for e in svc.requests("api")) > 2


def test_delay_holds_one_reply_without_blocking_others(svc):
    svc.set_rules("node", [{"path": PKG_PATH, "delay": 1.5, "times": 1}])
    port = svc.port("node")
    done = threading.Event()
    slow = {}

    def slow_fetch():
        start = time.monotonic()
        slow["result"] = fetch(port, "GET", PKG_PATH)
        slow["elapsed"] = time.monotonic() - start
        done.set()

    thread = threading.Thread(target=slow_fetch)
    thread.start()
    assert fetch(port, "HEAD", "/").status == 200
    assert not done.is_set()  # the quick probe got through while the delayed reply waits
    thread.join(10)
    assert slow["result"].body == PKG and slow["elapsed"] >= 1.4


def test_stall_after_headers_separates_headers_from_body(svc):
    svc.set_rules("api", [{"path": "/api/version", "stall_after_headers": 1.0}])
    with socket.create_connection((HOST, svc.port("api")), timeout=10) as sock:
        sock.sendall(b"GET /api/version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            data += sock.recv(4096)
        headers_at = time.monotonic()
        head, _, body = data.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200") and body == b""
        while chunk := sock.recv(4096):
            body += chunk
        assert time.monotonic() - headers_at >= 0.9
    assert body == b'{"orvanto_windows_version":"2.0.0"}'


BAD_RULES = [
    ("not a list", {"status": 500}),
    ("unknown key", [{"stauts": 500}]),
    ("wrong type", [{"status": "500"}]),
    ("bool as number", [{"delay": True}]),
    ("conflict", [{"gzip": True, "gzip_corrupt": True}]),
    ("bad base64", [{"body_b64": "@@@"}]),
    ("content-length", [{"headers": {"Content-Length": "5"}}]),
    ("relative path", [{"path": "api/version"}]),
]


@pytest.mark.parametrize("rules", [b[1] for b in BAD_RULES], ids=[b[0] for b in BAD_RULES])
def test_malformed_rules_are_refused_and_old_rules_kept(svc, rules):
    svc.set_rules("api", [{"path": "/api/version", "status": 418}])
    r = fetch(svc.port("api"), "POST", "/_control/rules", body=json.dumps(rules).encode())
    assert r.status == 400 and json.loads(r.body)["ok"] is False
    assert fetch(svc.port("api"), "GET", "/api/version").status == 418


# -- TLS -----------------------------------------------------------------------

@pytest.mark.parametrize("index,accepted", [(1, True), (2, False), (3, False)],
                         ids=["ca-signed", "self-signed", "wrong-host"])
def test_tls_verification(svc, cert_dir, index, accepted):
    ctx = ssl.create_default_context(cafile=str(cert_dir / "ca.pem"))
    port = svc.port("api", index)
    assert svc.url("api", index).startswith("https://")
    if accepted:
        assert fetch(port, "GET", "/api/version", ctx=ctx).body == b'{"orvanto_windows_version":"2.0.0"}'
    else:
        with pytest.raises(ssl.SSLCertVerificationError):
            fetch(port, "GET", "/api/version", ctx=ctx)


# -- command line --------------------------------------------------------------

def test_cli_serve_control_and_reports(tmp_path):
    pkg = tmp_path / "bundle.zip"
    pkg.write_bytes(PKG)
    db, port_file = tmp_path / "t.sqlite", tmp_path / "ports.json"
    script = [sys.executable, str(HERE / "publisher.py")]
    proc = subprocess.Popen(
        [*script, "serve", "--api-port", "0", "--node-port", "0", "--package", str(pkg),
         "--package-name", "orvanto server.zip", "--db", str(db), "--port-file", str(port_file)],
        stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 15
        while not port_file.exists():
            assert proc.poll() is None and time.monotonic() < deadline, "service did not start"
            time.sleep(0.05)
        ports = json.loads(port_file.read_text())
        api, node = ports["api"][0], ports["node"][0]

        assert fetch(node, "GET", "/orvanto%20server.zip").body == PKG
        control = Control(f"http://{HOST}:{api}")
        control.set_rules([{"path": "/api/version", "json": {"orvanto_windows_version": "2.1"}}])
        assert json.loads(fetch(api, "GET", "/api/version").body) == {"orvanto_windows_version": "2.1"}
        assert [e["path"] for e in control.requests()] == ["/api/version"]
        report = {"request_id": "abc", "status": "success", "logs": [{"message": "安装完成"}]}
        fetch(api, "POST", "/api/telemetry", {"User-Agent": "Orvanto-Installer"},
              json.dumps(report).encode())
    finally:
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=10)
    assert proc.returncode == 0
    assert "GET /api/version -> 200" in err

    out = subprocess.run([*script, "reports", "--db", str(db)], capture_output=True, text=True,
                         check=True).stdout
    assert "received" in out and "User-Agent: Orvanto-Installer" in out
    assert json.dumps(report, ensure_ascii=False, indent=2) in out
