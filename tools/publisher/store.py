"""SQLite store of the telemetry reports that reach the publisher.

Bodies are kept byte for byte, so what the installer sent can be examined
exactly, even when it is not valid JSON."""

import datetime
import json
import sqlite3
import threading

_SCHEMA = """
CREATE TABLE IF NOT EXISTS reports (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    received_at  TEXT NOT NULL,
    port         INTEGER NOT NULL,
    method       TEXT NOT NULL,
    path         TEXT NOT NULL,
    user_agent   TEXT,
    content_type TEXT,
    headers      TEXT NOT NULL,
    body         BLOB NOT NULL
)
"""


class ReportStore:
    def __init__(self, path=":memory:"):
        self.path = str(path)
        self._lock = threading.Lock()
        self._db = sqlite3.connect(self.path, check_same_thread=False)
        with self._lock, self._db:
            self._db.execute(_SCHEMA)

    def add(self, port, method, path, headers, body):
        """Store one report; ``headers`` is a list of (name, value) pairs."""
        lookup = {k.lower(): v for k, v in headers}
        now = datetime.datetime.now().astimezone().isoformat()
        with self._lock, self._db:
            self._db.execute(
                "INSERT INTO reports (received_at, port, method, path, user_agent,"
                " content_type, headers, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                (now, port, method, path, lookup.get("user-agent"), lookup.get("content-type"),
                 json.dumps(headers, ensure_ascii=False), bytes(body)),
            )

    def all(self):
        """Every report, oldest first, as dicts; ``json`` is the parsed body or None."""
        with self._lock:
            rows = self._db.execute(
                "SELECT id, received_at, port, method, path, user_agent, content_type,"
                " headers, body FROM reports ORDER BY id").fetchall()
        out = []
        for rid, at, port, method, path, ua, ctype, headers, body in rows:
            try:
                parsed = json.loads(body)
            except ValueError:
                parsed = None
            out.append({
                "id": rid, "received_at": at, "port": port, "method": method, "path": path,
                "user_agent": ua, "content_type": ctype, "headers": json.loads(headers),
                "body": bytes(body), "json": parsed,
            })
        return out

    def clear(self):
        with self._lock, self._db:
            self._db.execute("DELETE FROM reports")

    def close(self):
        with self._lock:
            self._db.close()


def format_reports(reports):
    """Human-readable listing: a heading per report, then its body as pretty JSON."""
    parts = []
    for r in reports:
        lines = [f"=== report {r['id']}  received {r['received_at']}  "
                 f"{r['method']} {r['path']} on port {r['port']}",
                 f"User-Agent: {r['user_agent']}",
                 f"Content-Type: {r['content_type']}"]
        if r["json"] is not None:
            lines.append(json.dumps(r["json"], ensure_ascii=False, indent=2))
        else:
            lines.append(f"(body is not JSON, {len(r['body'])} bytes)")
            lines.append(r["body"].decode("utf-8", "replace"))
        parts.append("\n".join(lines))
    return "\n\n".join(parts) + ("\n" if parts else "")
