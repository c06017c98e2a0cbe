"""The WinHTTP client (platform/http-win32.cc) under Wine, through http_probe.exe,
against the local publisher service: what goes out, what comes back, how
bodies end, time limits, redirects, TLS verification, concurrency, and
downloads from a node over slow, stalling and resumed transfers."""

import base64
import gzip
import hashlib
import random
import threading

import pytest

from publisher import PublisherService

VERSION_BODY = b'{"orvanto_windows_version":"2.0.0"}'
DEFAULT_AGENT = "Orvanto-HTTP/2.0"
# Text that compresses well, spread over many reads and several inflate buffers.
BIG_TEXT = "".join(f"第 {i} 行: Orvanto 下载节点测试数据\n" for i in range(20000))
PACKAGE = random.Random(11).randbytes(200_000)
PACKAGE_PATH = "/orvanto-server.zip"
# The limits the installer's package download runs under.
CRAWL_ARGS = ["--crawl-min-bytes", 64 * 1024, "--crawl-window-ms", 60_000]
CRAWL_ERROR = "传输过慢: 60 秒内收到不足 64 KiB (WinHTTP 12002)"


def url(server, path="/api/version", port_index=0, host="127.0.0.1"):
    return server.url("api", port_index, path, host=host)


def only_requests(server, index=0):
    return [(r["method"], r["path"], r["headers"]) for r in server.requests("api", index)]


# -- what the server receives ----------------------------------------------

@pytest.mark.parametrize("method, path, args, want_agent, want_encoding, want_extra", [
    pytest.param("GET", "/api/version", [], DEFAULT_AGENT, None, {}, id="get-defaults"),
    pytest.param("GET", "/api/version",
                 ["--header", "User-Agent: Orvanto-Installer", "--header", "X-Request-Id: r-1",
                  "--gzip"],
                 "Orvanto-Installer", "gzip", {"X-Request-Id": "r-1"}, id="get-own-agent-gzip"),
    pytest.param("HEAD", "/api/version", ["--header", "User-Agent: Orvanto-Installer"],
                 "Orvanto-Installer", None, {}, id="head"),
    pytest.param("POST", "/api/telemetry",
                 ["--header", "Content-Type: application/json", "--body", '{"状态":"成功"}'],
                 DEFAULT_AGENT, None, {"Content-Type": "application/json"}, id="post"),
])
def test_request_goes_out_as_given(server, probe, method, path, args, want_agent,
                                   want_encoding, want_extra):
    result = probe(url(server, path), "--method", method, *args)
    assert result["error"] is None
    assert result["status"] == 200

    (seen,) = server.requests("api")
    headers = {k.lower(): v for k, v in seen["headers"].items()}
    assert seen["method"] == method
    assert headers["user-agent"] == want_agent
    assert headers.get("accept-encoding") == want_encoding
    for name, value in want_extra.items():
        assert headers[name.lower()] == value

    if method == "HEAD":
        assert result["body_length"] == 0
        assert result["content_length"] == len(VERSION_BODY)  # declared, not sent
    if method == "POST":
        (report,) = server.reports()
        assert report["body"] == '{"状态":"成功"}'.encode()
        assert seen["body_length"] == len(report["body"])


# -- bodies, declared lengths and compression --------------------------------

@pytest.mark.parametrize("rule, args, want", [
    pytest.param({}, [], {"length": "declared"}, id="plain"),
    pytest.param({"no_length": True}, [], {"length": None}, id="no-length"),
    pytest.param({"gzip": True}, ["--gzip"], {"length": None}, id="gzip-undone"),
    pytest.param({"body": BIG_TEXT, "gzip": True}, ["--gzip", "--chunk", "1000"],
                 {"length": None, "body": BIG_TEXT.encode()}, id="gzip-big-small-reads"),
    # Not offered, so not undone: the caller gets the bytes as sent.
    pytest.param({"gzip": True}, [], {"length": "declared", "body": gzip.compress(VERSION_BODY, mtime=0)},
                 id="gzip-not-offered"),
    # Declared fewer bytes than sent: the body ends at the declared length.
    pytest.param({"length_delta": -5}, [], {"length": len(VERSION_BODY) - 5,
                                            "body": VERSION_BODY[:-5]}, id="longer-than-declared"),
])
def test_body_arrives_whole(server, probe, rule, args, want):
    server.set_rules("api", [rule])
    result = probe(url(server), *args)
    body = want.get("body", VERSION_BODY)
    assert result["error"] is None
    assert result["status"] == 200
    assert result["body_length"] == len(body)
    assert result["body_sha256"] == hashlib.sha256(body).hexdigest()
    if result["body"] is not None:
        assert result["body"] == body
    if want["length"] == "declared":
        assert result["content_length"] == len(body)
    else:
        assert result["content_length"] == want["length"]
    if "--gzip" in args:
        # The undone body is described as such: no encoding, no length.
        assert "content-encoding" not in result["header_map"]
        assert "content-length" not in result["header_map"]


@pytest.mark.parametrize("rule, args, reason", [
    pytest.param({"close_mid_body": True}, [], "响应正文意外结束", id="cut-mid-body"),
    # Declared more bytes than sent, then closed: the same early end.
    pytest.param({"length_delta": 5}, [], "响应正文意外结束", id="shorter-than-declared"),
    pytest.param({"gzip_corrupt": True}, ["--gzip"], "gzip 数据损坏", id="corrupt-gzip"),
    pytest.param({"body": BIG_TEXT, "gzip": True, "close_mid_body": True}, ["--gzip"],
                 "响应正文意外结束", id="gzip-cut-mid-body"),
])
def test_broken_body_fails_the_read(server, probe, rule, args, reason):
    server.set_rules("api", [rule])
    result = probe(url(server), *args)
    assert result["status"] == 200
    assert result["error_stage"] == "read"
    assert result["error"].startswith(f'Get "{url(server)}": {reason}')


# -- time limits --------------------------------------------------------------

@pytest.mark.parametrize("path, rules, stage", [
    pytest.param("/api/version", [{"delay": 6}], "do", id="slow-headers"),
    pytest.param("/api/version", [{"stall_after_headers": 6}], "read", id="stall-after-headers"),
    # Each hop is well inside the limit; the chain as a whole is not.
    pytest.param("/r1", [{"path": "/r1", "redirect": "/r2", "delay": 0.8},
                         {"path": "/r2", "redirect": "/r3", "delay": 0.8},
                         {"path": "/r3", "redirect": "/r4", "delay": 0.8},
                         {"path": "/r4", "redirect": "/api/version", "delay": 0.8}],
                 "do", id="slow-redirect-chain"),
])
def test_whole_exchange_limit_cuts_off(server, probe, path, rules, stage):
    server.set_rules("api", rules)
    result = probe(url(server, path), "--timeout-ms", 2000)
    assert result["error_stage"] == stage
    assert result["error"] == f'Get "{url(server, path)}": 请求超时 (WinHTTP 12002)'
    assert 1500 <= result["elapsed_ms"] <= 4000
    # Letting go of the exchange does not wait for the stalled server.
    assert result["released_ms"] - result["elapsed_ms"] < 1000


def test_limit_leaves_a_prompt_reply_alone(server, probe):
    server.set_rules("api", [{"delay": 0.5, "stall_after_headers": 0.5}])
    result = probe(url(server), "--timeout-ms", 3000, "--connect-timeout-ms", 1000)
    assert result["error"] is None
    assert result["body"] == VERSION_BODY


@pytest.mark.parametrize("rules, error_stage", [
    pytest.param([{"delay": 6}], "do", id="slow-headers"),
    # The body is not under the limit on the response.
    pytest.param([{"stall_after_headers": 3}], None, id="slow-body-passes"),
    # Each hop is inside the limit; the chain as a whole is not.
    pytest.param([{"path": "/r1", "redirect": "/r2", "delay": 1.2},
                  {"path": "/r2", "redirect": "/api/version", "delay": 1.2}],
                 "do", id="slow-redirect-chain"),
])
def test_response_limit_covers_the_wait_for_headers(server, probe, rules, error_stage):
    path = rules[0].get("path", "/api/version")
    server.set_rules("api", rules)
    result = probe(url(server, path), "--response-timeout-ms", 2000)
    assert result["error_stage"] == error_stage
    if error_stage is None:
        assert result["body"] == VERSION_BODY
        assert result["elapsed_ms"] >= 2900
    else:
        assert result["error"] == f'Get "{url(server, path)}": 请求超时 (WinHTTP 12002)'
        assert 1500 <= result["elapsed_ms"] <= 4000


def test_connect_limit_is_separate(probe, unanswered_port):
    target = f"http://127.0.0.1:{unanswered_port}/"
    result = probe(target, "--connect-timeout-ms", 1000, "--timeout-ms", 10000)
    assert result["error"] == f'Get "{target}": 请求超时 (WinHTTP 12002)'
    assert 700 <= result["elapsed_ms"] <= 3000


# -- redirects ----------------------------------------------------------------

@pytest.mark.parametrize("method", ["GET", "HEAD"])
def test_redirect_keeps_method_and_headers(server, probe, method):
    server.set_rules("api", [{"path": "/old", "redirect": "/api/version"}])
    result = probe(url(server, "/old"), "--method", method,
                   "--header", "User-Agent: Orvanto-Installer", "--header", "X-Probe: 1")
    assert result["error"] is None
    assert result["status"] == 200
    assert result["body"] == (VERSION_BODY if method == "GET" else b"")
    seen = only_requests(server)
    assert [(m, p) for m, p, _ in seen] == [(method, "/old"), (method, "/api/version")]
    for _, _, headers in seen:
        assert headers["User-Agent"] == "Orvanto-Installer"
        assert headers["X-Probe"] == "1"


def test_redirect_loop_ends_after_ten(server, probe):
    server.set_rules("api", [{"redirect_loop": True}])
    result = probe(url(server), "--timeout-ms", 10000)
    assert result["error"] == f'Get "{url(server)}": 重定向次数过多 (WinHTTP 12156)'
    assert len(server.requests("api")) == 11  # the request and ten redirects


# -- failures before any reply ------------------------------------------------

@pytest.mark.parametrize("method, target, reason", [
    ("GET", "http://127.0.0.1:{closed}/api/version", "无法连接到服务器 (WinHTTP 12029)"),
    ("HEAD", "http://127.0.0.1:{closed}/", "无法连接到服务器 (WinHTTP 12029)"),
    ("POST", "http://127.0.0.1:{closed}/api/telemetry", "无法连接到服务器 (WinHTTP 12029)"),
    ("GET", "http://orvanto-test.invalid/api/version", "无法解析服务器地址 (WinHTTP 12007)"),
    ("GET", "", "地址为空"),
    ("GET", "127.0.0.1:{closed}/api/version", "不支持的协议"),
    ("GET", "ftp://127.0.0.1:{closed}/x", "不支持的协议"),
    ("GET", "http:///api/version", None),
])
def test_failure_names_method_and_address(probe, closed_port, method, target, reason):
    target = target.format(closed=closed_port)
    result = probe(target, "--method", method, "--timeout-ms", 10000)
    label = method.capitalize()
    assert result["status"] is None
    assert result["error_stage"] == "do"
    assert result["error"].startswith(f'{label} "{target}": ')
    if reason is not None:
        assert reason in result["error"]
    assert result["elapsed_ms"] < 3000


# -- TLS ----------------------------------------------------------------------

@pytest.mark.parametrize("port_index, accepted", [
    pytest.param(1, True, id="signed-by-trusted-ca"),
    pytest.param(2, False, id="self-signed"),
    pytest.param(3, False, id="certificate-for-another-host"),
])
def test_certificates_are_verified(server, probe, trusted_ca, port_index, accepted):
    # localhost: Wine's verification does not match IP addresses in certificates.
    target = url(server, port_index=port_index, host="localhost")
    result = probe(target, "--timeout-ms", 10000)
    if accepted:
        assert result["error"] is None
        assert result["body"] == VERSION_BODY
    else:
        assert result["error_stage"] == "do"
        # Wine reports every refusal as a failed secure channel (12157);
        # Windows names the certificate's fault (12175 and its kin).
        reason = result["error"].removeprefix(f'Get "{target}": ')
        assert "安全连接失败" in reason or "服务器证书" in reason, reason
        assert server.requests("api", port_index) == []


# -- concurrency --------------------------------------------------------------

def test_clients_on_many_threads_run_at_once(server, probe):
    server.set_rules("api", [{"body": BIG_TEXT, "gzip": True, "delay": 1}])
    result = probe(url(server), "--gzip", "--timeout-ms", 10000, "--parallel", 8, "--no-proxy")
    want = hashlib.sha256(BIG_TEXT.encode()).hexdigest()
    assert len(result["runs"]) == 8
    for run in result["runs"]:
        assert run["error"] is None
        assert run["body_sha256"] == want
        # Eight one-second replies in sequence would take eight seconds.
        assert run["elapsed_ms"] < 4000
    assert len(server.requests("api")) == 8


# -- downloads from a node ----------------------------------------------------

@pytest.fixture(scope="module")
def nodes(tmp_path_factory):
    package = tmp_path_factory.mktemp("package") / PACKAGE_PATH.lstrip("/")
    package.write_bytes(PACKAGE)
    with PublisherService(api_ports=[], node_ports=[0, 0], package=package) as service:
        yield service


@pytest.fixture
def node(nodes):
    nodes.reset()
    yield nodes
    nodes.reset()


def package_url(node, index=0):
    return node.url("node", index, PACKAGE_PATH)


def test_slow_body_is_handed_out_as_it_arrives(node, probe):
    node.set_rules("node", [{"path": PACKAGE_PATH, "rate": 40_000}])
    result = probe(package_url(node), "--chunk", 1 << 20, "--trace-reads", *CRAWL_ARGS)
    assert result["error"] is None
    assert result["body_sha256"] == hashlib.sha256(PACKAGE).hexdigest()
    # Five seconds of body: a 1 MiB buffer that waited to fill would see it
    # in one read at the end.
    times = [result["headers_ms"]] + [at for at, _ in result["reads"]]
    assert len(result["reads"]) >= 20
    assert max(later - earlier for earlier, later in zip(times, times[1:])) < 1000
    assert max(size for _, size in result["reads"]) <= 64 * 1024
    assert result["elapsed_ms"] >= 4000


@pytest.mark.slow
def test_long_transfers_under_the_crawl_limit(nodes, probe):
    """The long cases, run side by side on two nodes to spend their minutes once."""
    nodes.reset()
    steady_body = PACKAGE[:104_000]
    # 1.3 kB/s for 80 s: slow, but more than 64 KiB in every minute.
    nodes.set_rules("node", [{"path": PACKAGE_PATH, "rate": 1300,
                              "body_b64": base64.b64encode(steady_body).decode()}], index=0)
    # 100 KiB at once, then nothing: the last 64 KiB began with the headers.
    nodes.set_rules("node", [{"path": PACKAGE_PATH, "fast_bytes": 100 * 1024, "rate": 0}], index=1)
    results = {}

    def run(index):
        results[index] = probe(package_url(nodes, index), "--response-timeout-ms", 60_000,
                               *CRAWL_ARGS, timeout=150)

    threads = [threading.Thread(target=run, args=(index,)) for index in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    steady, stall = results[0], results[1]
    nodes.reset()

    assert steady["error"] is None
    assert steady["body_sha256"] == hashlib.sha256(steady_body).hexdigest()
    assert steady["elapsed_ms"] >= 75_000

    assert stall["error"] == f'Get "{package_url(nodes, 1)}": {CRAWL_ERROR}'
    assert stall["error_stage"] == "read"
    assert stall["body_length"] == 100 * 1024
    assert 59_000 <= stall["elapsed_ms"] - stall["headers_ms"] <= 63_000
    assert stall["released_ms"] - stall["elapsed_ms"] < 1000


@pytest.mark.parametrize("headers, status, body", [
    pytest.param({"Range": "bytes=150000-"}, 206, PACKAGE[150_000:], id="range"),
    pytest.param({"Range": "bytes=150000-", "If-Range": "{etag}"}, 206, PACKAGE[150_000:],
                 id="if-range-current"),
    pytest.param({"Range": "bytes=150000-", "If-Range": '"stale"'}, 200, PACKAGE, id="if-range-stale"),
    pytest.param({"Range": f"bytes={len(PACKAGE)}-"}, 416, b"", id="past-the-end"),
])
def test_range_request_resumes_a_download(node, probe, headers, status, body):
    etag = probe(package_url(node), "--method", "HEAD")["header_map"]["etag"]
    args = [arg for name, value in headers.items()
            for arg in ("--header", f"{name}: {value.format(etag=etag)}")]
    result = probe(package_url(node), *args)
    assert result["error"] is None
    assert result["status"] == status
    assert result["body_sha256"] == hashlib.sha256(body).hexdigest()
    assert result["content_length"] == len(body)
    want_range = {206: f"bytes 150000-{len(PACKAGE) - 1}/{len(PACKAGE)}",
                  416: f"bytes */{len(PACKAGE)}"}.get(status)
    assert result["header_map"].get("content-range") == want_range
    assert node.counts("node")["range"] == 1
