#!/usr/bin/env python3
"""Local Orvanto publisher service and download nodes, for development and tests.

One process listens on any number of loopback ports.  Each port has a role:

api   the publisher: GET /api/version, GET /api/public/announcement,
      POST /api/telemetry (every report stored in SQLite), GET /ip/1 .. /ip/4
      (and /ip) echoing a public address as plain text, GET /shop and /docs.
node  a download node: HEAD on any path answers 200 (the probe); GET of
      /<package name> serves the package file, whole or a Range of it (see
      rules.py for the forms served).

Every port also answers a control interface, which is never subject to rules
and never appears in the request log:

    POST /_control/rules     JSON list of rules, replacing the port's rules
    GET  /_control/rules     the port's current rules
    POST /_control/reset     drop the port's rules and request log
    GET  /_control/requests  JSON list of requests seen: method, path, headers,
                             body_length, time (Unix seconds), rule (index or null),
                             range and if_range (the headers' values or null),
                             body_bytes (reply body bytes sent so far)
    GET  /_control/counts    JSON totals of the port since its last reset: requests,
                             body_bytes (reply body bytes sent), range and if_range
                             (requests that carried each header)

The rule model is described in rules.py.  Ports given as PORT:tls serve HTTPS
with a certificate from the test CA (see certs.py); PORT:tls=selfsigned and
PORT:tls=wronghost serve the certificates that a verifying client must refuse.

From a test harness:

    with PublisherService(api_ports=[0], node_ports=[0, 0], package=zip_path) as svc:
        svc.set_rules("node", [{"method": "HEAD", "status": 503}])
        url = svc.url("node", 1)
        ...
        svc.requests("node", 1); svc.counts("node", 1); svc.reports()
"""

import argparse
import datetime
import email.utils
import json
import os
import re
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from certs import CERT_NAMES, have_test_certs, make_test_certs  # noqa: E402
import rules  # noqa: E402
from rules import Reply, RuleBook, RuleError, shape, validate_rules  # noqa: E402
from store import ReportStore, format_reports  # noqa: E402

HOST = "127.0.0.1"
ROLES = ("api", "node")
DEFAULT_PACKAGE_NAME = "orvanto-server.zip"
DEFAULT_VERSION = "2.0.0"
DEFAULT_PUBLIC_IP = "203.0.113.7"
DEFAULT_ANNOUNCEMENT = {
    "code": 200,
    "message": "success",
    "data": {
        "id": 1,
        "title": "欢迎使用 Orvanto",
        "content": "欢迎使用 Orvanto 服务器一键安装工具。\n"
                   "安装完成后请妥善保管连接密钥，并在防火墙中放行 21114-21119 端口。",
        "type": "info",
        "priority": 1,
        "start_time": "2024-01-01T00:00:00+08:00",
        "end_time": None,
        "created_at": "2024-01-01T00:00:00+08:00",
    },
}
TELEMETRY_ACK = {"code": 200, "message": "ok"}
_PAGE = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{title}</title></head>"
         "<body><h1>{title}</h1><p>{text}</p></body></html>\n")
PAGES = {
    "/shop": _PAGE.format(title="Orvanto 商店", text="在这里获取最新版本的 Orvanto 安装工具。"),
    "/docs": _PAGE.format(title="Orvanto 文档", text="Orvanto 服务器的安装与使用说明。"),
}
IP_PATHS = ("/ip", "/ip/1", "/ip/2", "/ip/3", "/ip/4")


def json_reply(status, obj):
    body = json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode()
    return Reply(status, body, {"Content-Type": "application/json; charset=utf-8"})


def text_reply(status, text, ctype="text/plain; charset=utf-8"):
    return Reply(status, text.encode(), {"Content-Type": ctype})


def parse_range(value, length):
    """(start, end) inclusive for a single 'bytes=' range, 'unsatisfiable', or
    None for a form that is not served (several ranges, a malformed one),
    which the node answers with the whole body as HTTP allows."""
    match = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", value)
    if not match or match.group(1) == match.group(2) == "":
        return None
    first, last = match.groups()
    if first == "":  # the last N bytes
        if int(last) == 0 or length == 0:
            return "unsatisfiable"
        return max(0, length - int(last)), length - 1
    start = int(first)
    if last != "" and int(last) < start:
        return None
    if start >= length:
        return "unsatisfiable"
    return start, length - 1 if last == "" else min(int(last), length - 1)


def parse_listen(text):
    """'47180', '0:tls' or '0:tls=selfsigned' -> (port, cert name or None)."""
    port, _, tls = str(text).partition(":")
    cert = None
    if tls:
        kind, _, name = tls.partition("=")
        cert = name or "server"
        if kind != "tls" or cert not in CERT_NAMES:
            raise ValueError(f"bad port {text!r}: want PORT, PORT:tls or "
                             f"PORT:tls=({'|'.join(CERT_NAMES)})")
    port = int(port)
    if not 0 <= port <= 65535:
        raise ValueError(f"bad port number in {text!r}")
    return port, cert


class Listener:
    """One listening port: its role, rules, request log and server thread."""

    def __init__(self, service, role, port, cert):
        self.service, self.role, self.cert = service, role, cert
        self.rules = RuleBook()
        self._log_lock = threading.Lock()
        self._requests = []
        self._counts = self._no_counts()
        self.server = _Server((HOST, port), _Handler, self)
        self.port = self.server.server_address[1]
        self.thread = None

    @property
    def scheme(self):
        return "https" if self.cert else "http"

    @property
    def name(self):
        return f"{self.role}:{self.port}"

    @staticmethod
    def _no_counts():
        return {"requests": 0, "body_bytes": 0, "range": 0, "if_range": 0}

    def record(self, entry):
        with self._log_lock:
            self._requests.append(entry)
            self._counts["requests"] += 1
            for key in ("range", "if_range"):
                self._counts[key] += entry[key] is not None

    def count_body(self, entry, size):
        """`size` more body bytes went out in reply to the request of `entry`."""
        with self._log_lock:
            entry["body_bytes"] += size
            self._counts["body_bytes"] += size

    def requests(self):
        with self._log_lock:
            return [dict(r) for r in self._requests]

    def counts(self):
        with self._log_lock:
            return dict(self._counts)

    def reset(self):
        self.rules.replace([])
        with self._log_lock:
            self._requests.clear()
            self._counts = self._no_counts()


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, listener):
        self.listener = listener
        self.ssl_context = None
        self._conns = set()
        self._conns_lock = threading.Lock()
        super().__init__(address, handler)

    def server_bind(self):
        # Skip HTTPServer's reverse lookup of the host; it is always loopback.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = HOST, self.server_address[1]

    def finish_request(self, request, client_address):
        conn = request
        if self.ssl_context is not None:
            # The TLS handshake runs here, in the connection's own thread, so a
            # client that never completes it cannot hold up the accept loop.
            try:
                request.settimeout(10)
                conn = self.ssl_context.wrap_socket(request, server_side=True)
                conn.settimeout(None)
            except (ssl.SSLError, OSError) as exc:
                self.listener.service.log(f"{self.listener.name} TLS handshake failed: {exc}")
                return
        with self._conns_lock:
            self._conns.add(conn)
        try:
            super().finish_request(conn, client_address)
        finally:
            with self._conns_lock:
                self._conns.discard(conn)
            if conn is not request:
                conn.close()

    def drop_connections(self):
        """Cut open keep-alive connections so nothing is served after a stop."""
        with self._conns_lock:
            for conn in self._conns:
                try:
                    socket.socket.shutdown(conn, socket.SHUT_RDWR)
                except OSError:
                    pass


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrvantoPublisher/1.0"
    timeout = 60
    # A reply goes out as its headers, then its body: with Nagle's algorithm
    # on, the body would wait for the client's delayed acknowledgement of the
    # headers (40 ms on loopback) on every kept-alive connection. Servers in
    # production (nginx on kept-alive connections, for one) turn it off.
    disable_nagle_algorithm = True

    def do_GET(self):
        self._serve()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    def version_string(self):
        return self.server_version

    def log_request(self, code="-", size="-"):
        pass  # _serve logs its own line once the reply is out

    def log_message(self, fmt, *args):
        self.server.listener.service.log(f"{self.server.listener.name} {fmt % args}")

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass  # trailers
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _serve(self):
        listener = self.server.listener
        service = listener.service
        body = self._read_body()
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/_control/"):
            return self._send_plain(self._control(listener, path, body))

        index, rule = listener.rules.take(self.command, path)
        entry = {
            "method": self.command, "path": self.path, "headers": dict(self.headers.items()),
            "body_length": len(body), "time": time.time(), "rule": index,
            "range": self.headers.get("Range"), "if_range": self.headers.get("If-Range"),
            "body_bytes": 0,
        }
        listener.record(entry)
        try:
            default = service.default_reply(listener, self.command, path, body, self.headers,
                                            honour_range=not (rule or {}).get("ignore_range"))
        except Exception as exc:  # keep serving; the log says what broke
            service.log(f"{listener.name} default reply failed: {exc!r}")
            default = text_reply(500, f"internal error: {exc}\n")
        reply, plan = shape(default, rule, self.path)
        sent = self._deliver(reply, plan, entry)
        note = "" if index is None else f" [rule {index}]"
        service.log(f"{listener.name} {self.command} {self.path} -> {reply.status} "
                    f"({sent} B){note}")

    def _deliver(self, reply, plan, entry=None):
        stopping = self.server.listener.service.stopping
        if plan.delay and stopping.wait(plan.delay):
            self.close_connection = True
            return 0
        self.send_response(reply.status)
        for name, value in reply.headers.items():
            self.send_header(name, value)
        if plan.declared_length is not None:
            self.send_header("Content-Length", str(plan.declared_length))
        if plan.close:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return 0
        if plan.stall and stopping.wait(plan.stall):
            self.close_connection = True
            return 0
        data = memoryview(reply.body)[:plan.send_bytes]
        sent = 0
        try:
            if plan.rate is None:
                sent = self._write(data, entry)
            else:
                sent = self._write(data[:plan.fast_bytes], entry)
                sent += self._write_paced(data[plan.fast_bytes:], plan.rate, entry)
        except OSError:
            self.close_connection = True
        return sent

    def _write(self, data, entry):
        # Counted before it goes out, so that a client holding the bytes never
        # reads a count short of them; taken back when the write fails.
        listener = self.server.listener
        if entry is not None:
            listener.count_body(entry, len(data))
        try:
            self.wfile.write(data)
        except OSError:
            if entry is not None:
                listener.count_body(entry, -len(data))
            raise
        return len(data)

    def _write_paced(self, data, rate, entry):
        """Sends `data` at `rate` bytes per second, in twentieths of a second;
        at rate 0, nothing: holds the connection until the client leaves."""
        stopping = self.server.listener.service.stopping
        if not data:
            return 0
        if rate == 0:
            while not stopping.wait(0.2) and not self._client_left():
                pass
            self.close_connection = True
            return 0
        piece = max(1, int(rate / 20))
        started = time.monotonic()
        sent = 0
        while sent < len(data):
            wait = started + sent / rate - time.monotonic()
            if wait > 0 and stopping.wait(wait):
                self.close_connection = True
                break
            sent += self._write(data[sent:sent + piece], entry)
        return sent

    def _client_left(self):
        # Unbound, so that a TLS socket is peeked at below its encryption.
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and socket.socket.recv(self.connection, 1, socket.MSG_PEEK) == b""
        except (OSError, ValueError):
            return True

    def _send_plain(self, reply):
        self._deliver(reply, shape(reply, None, self.path)[1])

    def _control(self, listener, path, body):
        if path == "/_control/rules" and self.command == "POST":
            try:
                listener.rules.replace(validate_rules(json.loads(body or b"null")))
            except (ValueError, RuleError) as exc:
                return json_reply(400, {"ok": False, "error": str(exc)})
            return json_reply(200, {"ok": True})
        if path == "/_control/rules" and self.command == "GET":
            return json_reply(200, listener.rules.snapshot())
        if path == "/_control/reset" and self.command == "POST":
            listener.reset()
            return json_reply(200, {"ok": True})
        if path == "/_control/requests" and self.command == "GET":
            return json_reply(200, listener.requests())
        if path == "/_control/counts" and self.command == "GET":
            return json_reply(200, listener.counts())
        return json_reply(404, {"ok": False, "error": "unknown control endpoint"})


class PublisherService:
    """The whole service in-process, each port served from background threads.

    api_ports / node_ports hold ports: a port number (0 picks a free
    one), or 'PORT:tls', 'PORT:tls=selfsigned', 'PORT:tls=wronghost'.
    Targets in set_rules/reset/requests/url are a port number or a role name,
    with ``index`` choosing among that role's ports in the order given."""

    def __init__(self, api_ports=(0,), node_ports=(), *, package=None,
                 package_name=DEFAULT_PACKAGE_NAME, db=":memory:", tls_dir=None,
                 latest_version=DEFAULT_VERSION, public_ip=DEFAULT_PUBLIC_IP,
                 announcement=None, log=None):
        self.package = Path(package) if package else None
        self.package_name = package_name
        self.latest_version = latest_version
        self.public_ip = public_ip
        self.announcement = DEFAULT_ANNOUNCEMENT if announcement is None else announcement
        self.tls_dir = Path(tls_dir) if tls_dir else None
        self._log_stream = log
        self._log_lock = threading.Lock()
        self.stopping = threading.Event()
        self.store = ReportStore(db)
        self.listeners = []
        try:
            for role, wanted in (("api", api_ports), ("node", node_ports)):
                for text in wanted:
                    port, cert = parse_listen(text)
                    listener = Listener(self, role, port, cert)
                    self.listeners.append(listener)
                    if cert:
                        listener.server.ssl_context = self._ssl_context(cert)
        except Exception:
            self._close_all()
            raise

    def _ssl_context(self, cert):
        if self.tls_dir is None:
            raise ValueError("a TLS port needs a certificate directory (tls_dir / --tls-dir)")
        if not have_test_certs(self.tls_dir):
            make_test_certs(self.tls_dir)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.tls_dir / f"{cert}.pem", self.tls_dir / f"{cert}.key")
        return ctx

    # -- life cycle -------------------------------------------------------

    def start(self):
        for listener in self.listeners:
            listener.thread = threading.Thread(
                target=listener.server.serve_forever, kwargs={"poll_interval": 0.1},
                name=f"publisher-{listener.name}", daemon=True)
            listener.thread.start()
        return self

    def stop(self):
        """Stop serving; replies that are waiting on a delay or stall are cut short."""
        self.stopping.set()
        for listener in self.listeners:
            if listener.thread is not None:
                listener.server.shutdown()
                listener.thread.join()
            listener.server.drop_connections()
        self._close_all()

    def _close_all(self):
        for listener in self.listeners:
            listener.server.server_close()
        self.store.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- addressing -------------------------------------------------------

    @property
    def ports(self):
        """{"api": [ports...], "node": [ports...]} in the order given."""
        return {role: [l.port for l in self.listeners if l.role == role] for role in ROLES}

    def listener(self, target, index=0):
        if isinstance(target, int):
            found = [l for l in self.listeners if l.port == target]
        else:
            found = [l for l in self.listeners if l.role == target][index:index + 1]
        if not found:
            raise KeyError(f"no such port: {target!r} #{index}")
        return found[0]

    def port(self, target, index=0):
        return self.listener(target, index).port

    def url(self, target, index=0, path="", host=HOST):
        listener = self.listener(target, index)
        return f"{listener.scheme}://{host}:{listener.port}{path}"

    # -- control ----------------------------------------------------------

    def set_rules(self, target, rules, index=0):
        """Replace a port's rules; raises rules.RuleError on a malformed rule."""
        self.listener(target, index).rules.replace(validate_rules(rules))

    def reset(self, target=None, index=0):
        """Drop rules and request log of one port, or of every port."""
        for listener in self.listeners if target is None else [self.listener(target, index)]:
            listener.reset()

    def requests(self, target, index=0):
        return self.listener(target, index).requests()

    def counts(self, target, index=0):
        """The port's totals since its last reset: requests, body_bytes, range, if_range."""
        return self.listener(target, index).counts()

    def reports(self):
        """Stored telemetry reports, oldest first (see store.ReportStore.all)."""
        return self.store.all()

    def clear_reports(self):
        self.store.clear()

    def log(self, line):
        if self._log_stream is not None:
            stamp = datetime.datetime.now().strftime("%H:%M:%S")
            with self._log_lock:
                print(f"{stamp} {line}", file=self._log_stream, flush=True)

    # -- default replies --------------------------------------------------

    def default_reply(self, listener, method, path, body, headers, honour_range=True):
        if listener.role == "node":
            return self._node_reply(method, path, headers, honour_range)
        return self._api_reply(listener, method, path, body, headers)

    def _api_reply(self, listener, method, path, body, headers):
        if path == "/api/telemetry":
            if method != "POST":
                return self._not_allowed("POST")
            self.store.add(listener.port, method, path, list(headers.items()), body)
            return json_reply(200, TELEMETRY_ACK)
        if path == "/api/version":
            reply = json_reply(200, {"orvanto_windows_version": self.latest_version})
        elif path == "/api/public/announcement":
            reply = json_reply(200, self.announcement)
        elif path in IP_PATHS:
            reply = text_reply(200, self.public_ip)
        elif path in PAGES:
            reply = text_reply(200, PAGES[path], "text/html; charset=utf-8")
        else:
            return json_reply(404, {"code": 404, "message": "not found"})
        return reply if method in ("GET", "HEAD") else self._not_allowed("GET, HEAD")

    def _node_reply(self, method, path, headers, honour_range):
        # The installer escapes the file name in the URL, so compare it unescaped.
        is_package = self.package is not None and urllib.parse.unquote(path) == "/" + self.package_name
        if method == "HEAD" and not is_package:
            return Reply(200)  # the probe: any path on a live node answers
        if method not in ("GET", "HEAD"):
            return self._not_allowed("GET, HEAD")
        if is_package:
            return self._package_reply(method, headers, honour_range)
        if path == "/":
            return text_reply(200, "Orvanto download node\n")
        return text_reply(404, "not found\n")

    def _package_reply(self, method, headers, honour_range):
        info = self.package.stat()
        data = self.package.read_bytes()
        # Strong: the file is only ever replaced whole, which changes its time.
        etag = f'"{info.st_mtime_ns:x}-{info.st_size:x}"'
        modified = email.utils.formatdate(info.st_mtime, usegmt=True)
        fields = {"Content-Type": "application/zip", "ETag": etag, "Last-Modified": modified}
        wanted = headers.get("Range") if method == "GET" and honour_range else None
        if_range = headers.get("If-Range")
        if wanted is None or (if_range is not None and if_range.strip() not in (etag, modified)):
            return Reply(200, data, fields)
        span = parse_range(wanted, len(data))
        if span is None:
            return Reply(200, data, fields)
        if span == "unsatisfiable":
            return Reply(416, b"", {**fields, "Content-Range": f"bytes */{len(data)}"})
        start, end = span
        return Reply(206, data[start:end + 1], {**fields, "Content-Range": f"bytes {start}-{end}/{len(data)}"})

    @staticmethod
    def _not_allowed(allow):
        reply = json_reply(405, {"code": 405, "message": "method not allowed"})
        reply.set_header("Allow", allow)
        return reply


class Control:
    """Drive a running service's port over HTTP (e.g. one started by the CLI)."""

    def __init__(self, base_url, ssl_context=None):
        self.base_url = base_url.rstrip("/")
        self.ssl_context = ssl_context

    def _call(self, method, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(self.base_url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10, context=self.ssl_context) as resp:
            return json.load(resp)

    def set_rules(self, rules):
        return self._call("POST", "/_control/rules", rules)

    def reset(self):
        return self._call("POST", "/_control/reset", {})

    def requests(self):
        return self._call("GET", "/_control/requests")

    def counts(self):
        return self._call("GET", "/_control/counts")


# -- command line ---------------------------------------------------------

def _write_port_file(path, service):
    info = dict(service.ports)
    info["listeners"] = [{"role": l.role, "port": l.port, "scheme": l.scheme,
                          "cert": l.cert} for l in service.listeners]
    tmp = f"{path}.tmp"
    with open(tmp, "w") as fh:
        json.dump(info, fh)
    os.replace(tmp, path)  # readers never see a half-written file


def cmd_serve(args):
    announcement = None
    if args.announcement:
        announcement = json.loads(Path(args.announcement).read_text(encoding="utf-8"))
    if args.package and not Path(args.package).is_file():
        sys.exit(f"publisher: package file not found: {args.package}")
    service = PublisherService(
        api_ports=args.api_port, node_ports=args.node_port, package=args.package,
        package_name=args.package_name, db=args.db, tls_dir=args.tls_dir,
        latest_version=args.latest_version, public_ip=args.public_ip,
        announcement=announcement, log=sys.stderr)
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    service.start()
    for l in service.listeners:
        service.log(f"{l.name} listening on {l.scheme}://{HOST}:{l.port}"
                    + (f" (certificate {l.cert})" if l.cert else ""))
    if args.port_file:
        _write_port_file(args.port_file, service)
    while not done.wait(0.5):
        pass
    service.log("stopping")
    service.stop()
    return 0


def cmd_reports(args):
    if not Path(args.db).is_file():
        sys.exit(f"publisher: no database at {args.db}")
    store = ReportStore(args.db)
    try:
        sys.stdout.write(format_reports(store.all()))
    finally:
        store.close()
    return 0


def cmd_make_ca(args):
    out = make_test_certs(args.out)
    print(f"wrote ca.pem and {', '.join(n + '.pem' for n in CERT_NAMES)} (with keys) to {out}")
    return 0


def build_parser():
    parser = argparse.ArgumentParser(
        prog="publisher.py",
        description="Local Orvanto publisher service and download nodes on 127.0.0.1, "
                    "with run-time reply rules for end-to-end tests.")
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    serve = sub.add_parser(
        "serve", help="run the publisher (api) and download node ports until SIGTERM/SIGINT",
        description="Serve api and node ports on 127.0.0.1 until SIGTERM or SIGINT, logging\n"
                    "one line per request to stderr. A port is given as PORT (0 = any free\n"
                    "port), PORT:tls (HTTPS, certificate from the test CA), PORT:tls=selfsigned\n"
                    "or PORT:tls=wronghost (certificates a client must refuse). Every port\n"
                    "accepts reply rules at POST /_control/rules, as described below.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="example: publisher.py serve --api-port 47180 --node-port 47181 "
               "--node-port 47182 --package bundle.zip --db telemetry.sqlite\n\n"
               + rules.__doc__)
    serve.add_argument("--api-port", action="append", default=[], metavar="PORT[:tls]",
                       help="publisher port (repeatable)")
    serve.add_argument("--node-port", action="append", default=[], metavar="PORT[:tls]",
                       help="download node port (repeatable)")
    serve.add_argument("--package", metavar="FILE", help="package file served by the nodes")
    serve.add_argument("--package-name", default=DEFAULT_PACKAGE_NAME, metavar="NAME",
                       help=f"file name under which nodes serve it (default {DEFAULT_PACKAGE_NAME})")
    serve.add_argument("--db", default="telemetry.sqlite", metavar="FILE",
                       help="SQLite file for telemetry reports (default telemetry.sqlite)")
    serve.add_argument("--port-file", metavar="FILE",
                       help="write the actual ports as JSON here once listening")
    serve.add_argument("--tls-dir", metavar="DIR",
                       help="certificates for :tls ports; created with the test CA if missing")
    serve.add_argument("--latest-version", default=DEFAULT_VERSION,
                       help=f"version reported by /api/version (default {DEFAULT_VERSION})")
    serve.add_argument("--public-ip", default=DEFAULT_PUBLIC_IP,
                       help=f"address echoed by /ip/1../ip/4 (default {DEFAULT_PUBLIC_IP})")
    serve.add_argument("--announcement", metavar="FILE",
                       help="JSON file replacing the default announcement reply")
    serve.set_defaults(func=cmd_serve)

    reports = sub.add_parser("reports", help="print every stored telemetry report",
                             description="Print every telemetry report in the database as "
                                         "pretty JSON, oldest first, with its arrival time.")
    reports.add_argument("--db", default="telemetry.sqlite", metavar="FILE")
    reports.set_defaults(func=cmd_reports)

    make_ca = sub.add_parser("make-ca", help="create a test CA and server certificates",
                             description="Create ca.pem/ca.key and server, selfsigned and "
                                         "wronghost certificates (with keys) in DIR.")
    make_ca.add_argument("--out", required=True, metavar="DIR")
    make_ca.set_defaults(func=cmd_make_ca)
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    if args.command == "serve" and not (args.api_port or args.node_port):
        build_parser().error("serve needs at least one --api-port or --node-port")
    try:
        return args.func(args)
    except (ValueError, OSError) as exc:
        sys.exit(f"publisher: {exc}")


if __name__ == "__main__":
    sys.exit(main())
