#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs: OUTDIR/<target>/<name>.

The seeds follow the unit tests' fixtures and the local publisher service's
replies. They are made afresh for each build and never committed.

Usage: make_seeds.py OUTDIR
"""
import gzip
import io
import json
import sys
import zipfile
from pathlib import Path

ANNOUNCEMENT = {
    "code": 200,
    "message": "success",
    "data": {
        "id": 1,
        "title": "欢迎使用 Orvanto",
        "content": "欢迎使用 Orvanto 服务器一键安装工具。\n安装完成后请妥善保管连接密钥。",
        "type": "info",
        "priority": 1,
        "start_time": "2024-01-01T00:00:00+08:00",
        "end_time": None,
        "created_at": "2024-01-01T00:00:00+08:00",
    },
}


class Unseekable:
    """An output that cannot seek back, so zipfile ends each entry with a data descriptor."""

    def __init__(self):
        self.out = io.BytesIO()

    def write(self, data):
        return self.out.write(data)

    def flush(self):
        pass


def zip_bytes(entries, *, zip64=False, comment=b"", unseekable=False):
    """entries: (name, content, compression) with content bytes, or None for a directory."""
    limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    if zip64:
        # zipfile writes ZIP64 records only past these limits; lowering them
        # yields small archives with ZIP64 extra fields, end record and locator.
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 8, 1
    try:
        out = Unseekable() if unseekable else io.BytesIO()
        with zipfile.ZipFile(out, "w") as archive:
            for name, content, compression in entries:
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
                info.create_system = 3
                if content is None:
                    info.external_attr = (0o40755 << 16) | 0x10
                    archive.writestr(info, b"")
                else:
                    info.external_attr = 0o100644 << 16
                    info.compress_type = compression
                    archive.writestr(info, content)
            archive.comment = comment
        return (out.out if unseekable else out).getvalue()
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits


def zip_seeds():
    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    config = b"[server]\nhost = 127.0.0.1\nport = 21116\n" * 4
    bundle = [
        ("orvanto/", None, stored),
        ("orvanto/hbbs.exe", b"MZ" + bytes(range(256)) * 2, deflated),
        ("orvanto/config.toml", config, deflated),
        ("orvanto/readme.txt", "服务端说明\n".encode(), stored),
        ("orvanto/empty", b"", stored),
    ]
    return {
        "stored.zip": zip_bytes([("a.txt", b"hello, world\n", stored)]),
        "deflated.zip": zip_bytes([("a.txt", b"hello, world\n" * 20, deflated)]),
        "bundle.zip": zip_bytes(bundle, comment=b"orvanto"),
        "zip64.zip": zip_bytes(bundle, zip64=True),
        "zip64-stored.zip": zip_bytes([("b.bin", bytes(range(64)), stored)], zip64=True),
        "descriptor.zip": zip_bytes(bundle[1:3], unseekable=True),
        "empty.zip": zip_bytes([]),
    }


def gzip_member(data, **kwargs):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=0, **kwargs) as f:
        f.write(data)
    return out.getvalue()


def gzip_seeds():
    body = json.dumps(ANNOUNCEMENT, ensure_ascii=False).encode()
    # The first byte chooses the piece size of the second decoding.
    return {
        "reply": b"\x03" + gzip_member(body),
        "named": b"\x00" + gzip_member(b"orvanto\n" * 30, filename="reply.json"),
        "two-members": b"\x07" + gzip_member(b"first ") + gzip_member(b"second"),
        "empty-member": b"\x01" + gzip_member(b""),
        "stored": b"\x05" + gzip_member(bytes(range(256)), compresslevel=0),
    }


def json_seeds():
    replies = {
        "announcement": ANNOUNCEMENT,
        "announcement-nulls": {"code": 200, "message": None, "data": None},
        "announcement-case": {"Code": 200, "MESSAGE": "ok", "Data": {"ID": 7, "Title": "t", "EndTime": "x"}},
        "announcement-none": {"code": 404, "message": "暂无公告", "data": {}},
        "telemetry-ack": {"code": 200, "message": "ok"},
        "version": {"orvanto_windows_version": "2.0.0"},
        "wrong-type": {"code": "200", "data": []},
        "fraction": {"code": 200.5},
        "big": {"code": 9223372036854775807, "data": {"id": -9223372036854775808}},
    }
    seeds = {name: json.dumps(value, ensure_ascii=False).encode() for name, value in replies.items()}
    seeds["duplicate-keys"] = b'{"code":1,"code":200,"CODE":3}'
    seeds["escapes"] = b'{"message":"\\u4e2d\\ud83d\\ude00\\n","data":{"title":"\\"x\\""}}'
    seeds["not-object"] = b"[1, 2, 3]"
    return seeds


def version_seeds():
    seeds = {}
    for i, version in enumerate(["2.0.0", "2.1", " 9.9.9 ", "", "2.0.0.1", "v2", "1e3"]):
        seeds[f"reply-{i}"] = json.dumps({"orvanto_windows_version": version}).encode()
    pairs = [("2.0.0", "2.0"), ("2.0.0", "2.0.1"), ("10.0", "9.99"), ("+1.-2", "1.x"),
             ("9223372036854775807", "9223372036854775808"), ("-9223372036854775808.0", "0")]
    for i, (a, b) in enumerate(pairs):
        seeds[f"pair-{i}"] = f"{a}\0{b}".encode()
    return seeds


def url_seeds():
    urls = [
        "https://api.example.com", "HTTPS://Api.Example.com/A", "http://user:p%40ss@host:8080/p?q=1#f",
        "http://[2001:db8::1]:8080/x", "http://[fe80::1%25eth0]/", "http://[::ffff:192.0.2.1]/",
        "file:///etc/hosts", "mailto:someone@example.com", "//cdn.example.com/p", "a/b:c",
        "http://x/a%2Fb/%41(c)", "http://x/a b/中?k=v", "http://x/a#b c", "http://x/p?", "http://x:/",
        "HTTP://us%3Aer:p%40ss@[::1]:8443/a%20b/c?x=1&y=%zz#top%21",
    ]
    pairs = [
        ("https://api.example.com", "/api/version"), ("https://api.example.com///", "api/version"),
        ("https://user:secret@api.example.com:8443/base", "/api/version"),
        ("https://x.example", "//evil.example/api"), ("https://x.example", "/api/./a/../version"),
        ("https://x.example", "/api/公告 1"), ("https://x.example", "/api/telemetry?lang=zh#top"),
        ("https://dl.example.com/files/v2/", "orvanto.zip"), ("https://dl.example.com", "服务端.zip"),
        ("https://dl.example.com", "a?b#c%d;e,f.zip"), ("http://u:p@[::1]:8080", "p.zip"),
        ("https://dl.example.com", "C:\\Temp\\orvanto.zip\\"), ("http://a/b/c/d;p?q", "../../g"),
        ("http://a/b/c/d;p?q", "g;x?y#s"), ("http://x/a b/%41", "c;d,e.zip"), ("a%3Ab c", "p.zip"),
        ("http:%2F%2Fx y", "p.zip"), ("https://dl.example.com/dl?token=1", "p.zip"), ("api.example.com", ".//api"),
    ]
    seeds = {f"url-{i}": u.encode() for i, u in enumerate(urls)}
    seeds.update({f"pair-{i}": f"{a}\0{b}".encode() for i, (a, b) in enumerate(pairs)})
    return seeds


def ip_seeds():
    ips = ["203.0.113.7", "0.0.0.0", "255.255.255.255", "01.2.3.4", "256.1.1.1", "1.2.3",
           "::ffff:192.0.2.1", "::FFFF:c000:0201", "2001:db8::1", "fe80::1%eth0", "::", "1:2:3:4:5:6:7:8",
           "1:2:3:4:5:6:1.2.3.4", "orvanto.example.com", " 1.2.3.4"]
    return {f"ip-{i}": ip.encode() for i, ip in enumerate(ips)}


def width_seeds():
    texts = ["Orvanto 服务端部署工具 v2.0.0", "平 台 公 告", "╭────╮", "✓ 完成", "ｆｕｌｌ！",
             "한국어 ひらがな カタカナ", "😀 emoji", "tab\there", "\x1b[32mgreen\x1b[0m"]
    seeds = {f"text-{i}": t.encode() for i, t in enumerate(texts)}
    seeds["invalid"] = b"\xff\xfe\xc0\x80\xed\xa0\x80\xe4\xb8"
    return seeds


def command_line_seeds():
    lines = [
        [], ["-debug"], ["--uninstall"], ["-reinstall", "-f"], ["--force", "-l"], ["-cloud=false", "-lan"],
        ["-c", "-cloud=F"], ["-d", "orvanto.example.com"], ["-d=a.example", "--domain", "b.example"],
        ["-d="], ["-x"], ["--nope=1"], ["-f=yes"], ["-d"], ["---force"], ["-=x"], ["-h"], ["--help"],
        ["-c", "word", "--debug=ovt-dev8"], ["--", "--debug=ovt-dev8"], ["-"], ["-c", "-d", "1.2.3.4", "-l"],
    ]
    return {f"args-{i}": "\0".join(args).encode() for i, args in enumerate(lines)}


TARGETS = {
    "zip_reader_fuzzer": zip_seeds,
    "gzip_fuzzer": gzip_seeds,
    "json_reply_fuzzer": json_seeds,
    "version_fuzzer": version_seeds,
    "url_fuzzer": url_seeds,
    "ip_fuzzer": ip_seeds,
    "display_width_fuzzer": width_seeds,
    "command_line_fuzzer": command_line_seeds,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    for target, make in TARGETS.items():
        directory = out / target
        directory.mkdir(parents=True, exist_ok=True)
        for name, data in make().items():
            (directory / name).write_bytes(data)


if __name__ == "__main__":
    main()
