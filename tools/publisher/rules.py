"""Reply rules: how a port bends its replies so tests can drive every client path.

Each port keeps an ordered list of rules, replaced as a whole through
``POST /_control/rules``.  For every request the first rule that matches and is
not used up is applied; when none applies the port answers with its default
reply.  A rule only changes what it names: a rule that says just
``{"path": "/orvanto-server.zip", "close_mid_body": true}`` still sends the real
package, cut in half.

Matching
    method      optional; "GET", "HEAD", "POST", ... (any case).  Absent: any.
    path        "/exact/path", or a prefix ending in "*" ("/ip/*", "*" for all).
                Compared with the request path without its query.  Default "*".
    times       apply only to the first N matching requests; afterwards the rule
                is skipped and later rules or the default reply take over.

Reply content
    status      status code (default: that of the default reply, 302 for redirects)
    headers     {"Name": "value"} added or overriding; a null value removes one.
                Content-Length is not settable here: see no_length/length_delta.
    body        text body (UTF-8), or
    body_b64    binary body in base64, or
    json        any JSON value, serialised compactly with Content-Type
                application/json
    redirect    Location to send (status 302 unless ``status`` says otherwise)
    redirect_loop  true: redirect to the request's own path

Delivery
    delay               seconds to wait before the status line
    stall_after_headers seconds to wait between the headers and the body
    gzip                compress the body, send Content-Encoding: gzip
    gzip_corrupt        send Content-Encoding: gzip with a body no decoder accepts
    no_length           no Content-Length; the body ends when the connection closes
    length_delta        declare N bytes more (N > 0) or fewer (N < 0) than the body
                        has, send the whole body, then close
    close_mid_body      send only part of the body (true: half of it; a number: that
                        many bytes) under the full Content-Length, then close
    close_after_percent the same, cut after that share of the body (0 to 100)
    rate                send the body steadily at this many bytes per second; 0
                        sends nothing more and holds the connection until the
                        client leaves or the service stops
    fast_bytes          with rate: the first N bytes go at full speed, the rest
                        at the rate (at rate 0, the body stalls after them)
    fast_percent        the same, as a share of the body (0 to 100)
    ignore_range        true: a download node answers a Range request as if it
                        carried none (200, the whole body)

Length, cutting and pacing apply to the body as sent, that is after
compression. Compression is never applied unless a rule asks for it.

Download nodes serve the package with a strong ETag and Last-Modified. A GET
with ``Range: bytes=N-`` (or N-M, or -S) answers 206 with Content-Range; a
start at or past the end answers 416 with ``Content-Range: bytes */LENGTH``;
an If-Range that matches neither the ETag nor Last-Modified, or a Range in
another form, gets 200 and the whole body.
"""

import base64
import binascii
import gzip
import json
import threading
from dataclasses import dataclass, field

_TYPES = {
    "method": str,
    "path": str,
    "times": int,
    "status": int,
    "headers": dict,
    "body": str,
    "body_b64": str,
    "json": object,
    "redirect": str,
    "redirect_loop": bool,
    "delay": (int, float),
    "stall_after_headers": (int, float),
    "gzip": bool,
    "gzip_corrupt": bool,
    "no_length": bool,
    "length_delta": int,
    "close_mid_body": (bool, int),
    "close_after_percent": (int, float),
    "rate": (int, float),
    "fast_bytes": int,
    "fast_percent": (int, float),
    "ignore_range": bool,
}

_EXCLUSIVE = [
    ("body", "body_b64", "json", "redirect", "redirect_loop"),
    ("no_length", "length_delta", "close_mid_body", "close_after_percent"),
    ("gzip", "gzip_corrupt"),
    ("fast_bytes", "fast_percent"),
]

# A gzip member header followed by a deflate block of the reserved type 11:
# every inflater rejects it at the first block, so the failure is certain.
_BROKEN_GZIP_HEAD = gzip.compress(b"", mtime=0)[:10]


class RuleError(ValueError):
    pass


def validate_rules(rules):
    """Check a list of rules and return normalised copies; raise RuleError."""
    if not isinstance(rules, list):
        raise RuleError("rules must be a JSON list")
    return [_validate_rule(i, r) for i, r in enumerate(rules)]


def _validate_rule(index, rule):
    where = f"rule {index}"
    if not isinstance(rule, dict):
        raise RuleError(f"{where}: must be an object")
    for key, value in rule.items():
        if key not in _TYPES:
            raise RuleError(f"{where}: unknown key {key!r}")
        wanted = _TYPES[key]
        # bool is an int in Python; only accept it where it is meant.
        if isinstance(value, bool) and bool not in _as_tuple(wanted) and wanted is not object:
            raise RuleError(f"{where}: {key} has the wrong type")
        if not isinstance(value, wanted):
            raise RuleError(f"{where}: {key} has the wrong type")
    for group in _EXCLUSIVE:
        present = [k for k in group if k in rule and rule[k] is not False]
        if len(present) > 1:
            raise RuleError(f"{where}: {' and '.join(present)} cannot be combined")

    out = dict(rule)
    out["path"] = rule.get("path", "*")
    if not (out["path"].startswith("/") or out["path"] == "*"):
        raise RuleError(f"{where}: path must start with '/' or be '*'")
    if "method" in rule:
        out["method"] = rule["method"].upper()
    if "status" in rule and not 100 <= rule["status"] <= 599:
        raise RuleError(f"{where}: status out of range")
    if rule.get("times") is not None and rule["times"] < 1:
        raise RuleError(f"{where}: times must be at least 1")
    for key in ("delay", "stall_after_headers", "rate", "fast_bytes"):
        if rule.get(key, 0) < 0:
            raise RuleError(f"{where}: {key} must not be negative")
    for key in ("close_after_percent", "fast_percent"):
        if not 0 <= rule.get(key, 0) <= 100:
            raise RuleError(f"{where}: {key} must be between 0 and 100")
    if ("fast_bytes" in rule or "fast_percent" in rule) and "rate" not in rule:
        raise RuleError(f"{where}: fast_bytes and fast_percent need a rate for the rest")
    cut = rule.get("close_mid_body", False)
    if not isinstance(cut, bool) and cut < 0:
        raise RuleError(f"{where}: close_mid_body must not be negative")
    for name, value in rule.get("headers", {}).items():
        if name.lower() == "content-length":
            raise RuleError(f"{where}: use no_length or length_delta instead of Content-Length")
        if value is not None and not isinstance(value, str):
            raise RuleError(f"{where}: header {name} must be text or null")
    if "body_b64" in rule:
        try:
            out["body_b64"] = base64.b64decode(rule["body_b64"], validate=True)
        except binascii.Error as exc:
            raise RuleError(f"{where}: body_b64 is not base64: {exc}") from None
    return out


def _as_tuple(t):
    return t if isinstance(t, tuple) else (t,)


def path_matches(pattern, path):
    if pattern.endswith("*"):
        return path.startswith(pattern[:-1])
    return path == pattern


class RuleBook:
    """The rules of one port and how often each has been used."""

    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._used = []

    def replace(self, rules):
        with self._lock:
            self._rules = list(rules)
            self._used = [0] * len(self._rules)

    def snapshot(self):
        with self._lock:
            return [_public(r) for r in self._rules]

    def take(self, method, path):
        """Return (index, rule) of the rule that applies, counting the use."""
        with self._lock:
            for i, rule in enumerate(self._rules):
                if rule.get("method", method) != method or not path_matches(rule["path"], path):
                    continue
                times = rule.get("times")
                if times is not None and self._used[i] >= times:
                    continue
                self._used[i] += 1
                return i, rule
        return None, None


def _public(rule):
    out = dict(rule)
    if "body_b64" in out:
        out["body_b64"] = base64.b64encode(out["body_b64"]).decode()
    return out


@dataclass
class Reply:
    status: int
    body: bytes = b""
    headers: dict = field(default_factory=dict)

    def set_header(self, name, value):
        for key in [k for k in self.headers if k.lower() == name.lower()]:
            del self.headers[key]
        if value is not None:
            self.headers[name] = value


@dataclass
class Delivery:
    delay: float = 0.0
    stall: float = 0.0
    declared_length: object = None  # int, or None for a close-delimited body
    send_bytes: int = 0
    close: bool = False
    rate: object = None  # bytes per second after fast_bytes, or None for full speed
    fast_bytes: int = 0


def shape(default, rule, target):
    """Apply a rule (or none) to a default Reply; return (Reply, Delivery).

    ``target`` is the request target, used by redirect_loop."""
    rule = rule or {}
    reply = Reply(default.status, default.body, dict(default.headers))

    if "redirect" in rule or rule.get("redirect_loop"):
        reply.status = 302
        reply.body = b""
        reply.set_header("Content-Type", None)
        reply.set_header("Location", target if rule.get("redirect_loop") else rule["redirect"])
    elif "json" in rule:
        reply.body = json.dumps(rule["json"], ensure_ascii=False, separators=(",", ":")).encode()
        reply.set_header("Content-Type", "application/json; charset=utf-8")
    elif "body_b64" in rule:
        reply.body = rule["body_b64"]
    elif "body" in rule:
        reply.body = rule["body"].encode()
    if "status" in rule:
        reply.status = rule["status"]

    if rule.get("gzip"):
        reply.body = gzip.compress(reply.body, mtime=0)
        reply.set_header("Content-Encoding", "gzip")
    elif rule.get("gzip_corrupt"):
        reply.body = _BROKEN_GZIP_HEAD + b"\xff" * max(16, len(reply.body) // 2)
        reply.set_header("Content-Encoding", "gzip")

    for name, value in rule.get("headers", {}).items():
        reply.set_header(name, value)

    size = len(reply.body)
    plan = Delivery(rule.get("delay", 0), rule.get("stall_after_headers", 0), size, size)
    if rule.get("no_length"):
        plan.declared_length, plan.close = None, True
    elif "length_delta" in rule:
        plan.declared_length, plan.close = max(0, size + rule["length_delta"]), True
    elif rule.get("close_mid_body", False) is not False:
        cut = rule["close_mid_body"]
        plan.send_bytes = size // 2 if cut is True else min(cut, size)
        plan.close = True
    elif "close_after_percent" in rule:
        plan.send_bytes = int(size * rule["close_after_percent"] / 100)
        plan.close = True
    if "rate" in rule:
        plan.rate = rule["rate"]
        plan.fast_bytes = (int(size * rule["fast_percent"] / 100) if "fast_percent" in rule
                           else min(rule.get("fast_bytes", 0), size))
    return reply, plan
