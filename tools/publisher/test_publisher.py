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
    ("close_after_percent", {"path": PKG_PATH, "close_after_percent": 25}, PACKAGE,
     {"content-length": str(len(PKG)), "incomplete": PKG[:len(PKG) // 4]}),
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
    ("fast part without a rate", [{"fast_bytes": 10}]),
    ("negative rate", [{"rate": -1}]),
    ("percent past 100", [{"close_after_percent": 101}]),
    ("two cuts", [{"close_mid_body": 10, "close_after_percent": 50}]),
    ("two fast parts", [{"rate": 10, "fast_bytes": 10, "fast_percent": 5}]),
]


@pytest.mark.parametrize("rules", [b[1] for b in BAD_RULES], ids=[b[0] for b in BAD_RULES])
def test_malformed_rules_are_refused_and_old_rules_kept(svc, rules):
    svc.set_rules("api", [{"path": "/api/version", "status": 418}])
    r = fetch(svc.port("api"), "POST", "/_control/rules", body=json.dumps(rules).encode())
    assert r.status == 400 and json.loads(r.body)["ok"] is False
    assert fetch(svc.port("api"), "GET", "/api/version").status == 418


# -- ranges of the package --------------------------------------------------------

def _package_validators(svc):
    r = fetch(svc.port("node"), "HEAD", PKG_PATH)
    return r.headers["etag"], r.headers["last-modified"]


RANGE_CASES = [
    # id, request headers ({etag} and {modified} filled in), status, Content-Range, body
    ("from N", {"Range": "bytes=1000-"}, 206, f"bytes 1000-{len(PKG) - 1}/{len(PKG)}", PKG[1000:]),
    ("from 0", {"Range": "bytes=0-"}, 206, f"bytes 0-{len(PKG) - 1}/{len(PKG)}", PKG),
    ("last byte", {"Range": f"bytes={len(PKG) - 1}-"}, 206,
     f"bytes {len(PKG) - 1}-{len(PKG) - 1}/{len(PKG)}", PKG[-1:]),
    ("N to M", {"Range": "bytes=10-19"}, 206, f"bytes 10-19/{len(PKG)}", PKG[10:20]),
    ("suffix", {"Range": "bytes=-100"}, 206, f"bytes {len(PKG) - 100}-{len(PKG) - 1}/{len(PKG)}",
     PKG[-100:]),
    ("at the end", {"Range": f"bytes={len(PKG)}-"}, 416, f"bytes */{len(PKG)}", b""),
    ("past the end", {"Range": f"bytes={len(PKG) + 5}-"}, 416, f"bytes */{len(PKG)}", b""),
    ("if-range etag", {"Range": "bytes=1000-", "If-Range": "{etag}"}, 206,
     f"bytes 1000-{len(PKG) - 1}/{len(PKG)}", PKG[1000:]),
    ("if-range date", {"Range": "bytes=1000-", "If-Range": "{modified}"}, 206,
     f"bytes 1000-{len(PKG) - 1}/{len(PKG)}", PKG[1000:]),
    ("if-range other etag", {"Range": "bytes=1000-", "If-Range": '"0-0"'}, 200, None, PKG),
    ("if-range weak etag", {"Range": "bytes=1000-", "If-Range": "W/{etag}"}, 200, None, PKG),
    ("if-range other date", {"Range": "bytes=1000-", "If-Range": "Mon, 01 Jan 2001 00:00:00 GMT"},
     200, None, PKG),
    ("several ranges", {"Range": "bytes=0-1,5-6"}, 200, None, PKG),
    ("malformed", {"Range": "bytes=9-3"}, 200, None, PKG),
    ("other unit", {"Range": "items=1-"}, 200, None, PKG),
]


@pytest.mark.parametrize("headers,status,content_range,body", [c[1:] for c in RANGE_CASES],
                         ids=[c[0] for c in RANGE_CASES])
def test_node_serves_ranges_of_the_package(svc, headers, status, content_range, body):
    etag, modified = _package_validators(svc)
    sent = {k: v.format(etag=etag, modified=modified) for k, v in headers.items()}
    r = fetch(svc.port("node"), "GET", PKG_PATH, headers=sent)
    assert (r.status, r.headers.get("content-range")) == (status, content_range)
    assert not r.incomplete and r.body == body
    assert int(r.headers["content-length"]) == len(body)
    # Every package reply names the same strong validators, whatever its status.
    assert (r.headers["etag"], r.headers["last-modified"]) == (etag, modified)


def test_validators_are_strong_and_follow_the_file(tmp_path):
    pkg = tmp_path / "orvanto-server.zip"
    pkg.write_bytes(PKG)
    with PublisherService(api_ports=[], node_ports=[0], package=pkg) as service:
        port = service.port("node")
        first = fetch(port, "GET", PKG_PATH).headers["etag"]
        assert first.startswith('"') and first.endswith('"')
        pkg.write_bytes(PKG[::-1])
        r = fetch(port, "GET", PKG_PATH, headers={"Range": "bytes=10-", "If-Range": first})
        assert r.status == 200 and r.body == PKG[::-1]
        assert r.headers["etag"] != first


def test_ignore_range_sends_the_whole_package(svc):
    svc.set_rules("node", [{"path": PKG_PATH, "ignore_range": True}])
    r = fetch(svc.port("node"), "GET", PKG_PATH, headers={"Range": "bytes=1000-"})
    assert (r.status, r.body, r.headers.get("content-range")) == (200, PKG, None)


def test_counts_of_body_bytes_and_range_headers_per_node(svc):
    node, other = svc.port("node", 0), svc.port("node", 1)
    etag, _ = _package_validators(svc)  # a HEAD: no body bytes
    fetch(node, "GET", PKG_PATH, headers={"Range": "bytes=1000-"})
    fetch(node, "GET", PKG_PATH, headers={"Range": "bytes=0-", "If-Range": etag})
    fetch(node, "GET", PKG_PATH, headers={"Range": f"bytes={len(PKG)}-"})
    svc.set_rules("node", [{"path": PKG_PATH, "close_mid_body": 10}])
    fetch(node, "GET", PKG_PATH)

    want = {"requests": 5, "body_bytes": len(PKG) - 1000 + len(PKG) + 0 + 10, "range": 3, "if_range": 1}
    assert svc.counts("node") == want
    assert Control(f"http://{HOST}:{node}").counts() == want
    log = svc.requests("node")
    assert [(e["range"], e["if_range"], e["body_bytes"]) for e in log] == [
        (None, None, 0), ("bytes=1000-", None, len(PKG) - 1000), ("bytes=0-", etag, len(PKG)),
        (f"bytes={len(PKG)}-", None, 0), (None, None, 10)]
    assert svc.counts("node", 1) == {"requests": 0, "body_bytes": 0, "range": 0, "if_range": 0}
    fetch(other, "GET", PKG_PATH)
    assert svc.counts("node", 1)["body_bytes"] == len(PKG)
    svc.reset("node")
    assert svc.counts("node") == {"requests": 0, "body_bytes": 0, "range": 0, "if_range": 0}


# -- paced bodies ----------------------------------------------------------------

def _timed_read(port, path, marks, headers=None, timeout=10):
    """Reads the body, noting when each of `marks` (byte counts) had arrived;
    returns (times from the headers, body, whether it ended early)."""
    conn = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        conn.request("GET", path, headers=headers or {})
        resp = conn.getresponse()
        start = time.monotonic()
        body, times = b"", []
        for mark in marks:
            try:
                while len(body) < mark:
                    piece = resp.read1(mark - len(body))
                    if not piece:
                        return times, body, True
                    body += piece
            except (socket.timeout, http.client.IncompleteRead):
                return times, body, True
            times.append(time.monotonic() - start)
        return times, body, False
    finally:
        conn.close()


@pytest.mark.parametrize("rule,marks,at", [
    # 100 kB at 100 kB/s: half after half a second, the whole after one.
    pytest.param({"rate": 100_000}, [HALF, len(PKG)], [(0.4, 1.0), (0.9, 2.5)], id="steady"),
    # Half at once, the other half at 50 kB/s.
    pytest.param({"fast_percent": 50, "rate": 50_000}, [HALF, len(PKG)], [(0, 0.5), (0.9, 2.5)],
                 id="fast-then-crawl"),
    pytest.param({"fast_bytes": 1000, "rate": 50_000}, [1000, len(PKG)], [(0, 0.5), (1.9, 3.5)],
                 id="fast-bytes-then-crawl"),
])
def test_paced_body_arrives_at_its_rate(svc, rule, marks, at):
    svc.set_rules("node", [{"path": PKG_PATH, **rule}])
    times, body, cut = _timed_read(svc.port("node"), PKG_PATH, marks)
    assert not cut and body == PKG
    for got, (low, high) in zip(times, at):
        assert low <= got <= high, times


def test_crawl_at_rate_zero_stalls_until_the_client_leaves(svc):
    svc.set_rules("node", [{"path": PKG_PATH, "fast_bytes": 3000, "rate": 0}])
    times, body, cut = _timed_read(svc.port("node"), PKG_PATH, [3000, len(PKG)], timeout=1)
    assert cut and body == PKG[:3000]
    # The node lets go of the connection once the client has.
    deadline = time.monotonic() + 5
    while svc.counts("node")["body_bytes"] != 3000 or _node_busy(svc):
        assert time.monotonic() < deadline
        time.sleep(0.1)


def _node_busy(svc):
    server = svc.listener("node").server
    with server._conns_lock:
        return bool(server._conns)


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
