#!/usr/bin/env python3
"""Packs the demo and test server bundle: the stand-in programs built from
tools/test_bundle/stand_in.cc and a small API configuration, as one ZIP.

    make_bundle.py --bin-dir DIR --out FILE.zip [--print-sha256]

DIR holds the built hbbs.exe, hbbr.exe, apiserver.exe, control.exe and
orvanto-ctl-web.exe. The archive lists, in this order, the five programs,
the directory entries api/ and api/conf/, and api/conf/config.yaml.

Every entry is marked as made on MS-DOS/FAT, as an archiver on Windows
would: files carry the archive attribute (0x20) and directories the
directory attribute (0x10), none is read-only, so an extractor that honours
these gives files 0666 and directories 0777. control.exe and the directory
entries are stored, everything else is deflated, so both methods are met
on the way. Times are fixed, so the same programs give the same bytes and
the same SHA-256.
"""

import argparse
import hashlib
import os
import sys
import zipfile
from pathlib import Path

PROGRAMS = ("hbbs.exe", "hbbr.exe", "apiserver.exe", "control.exe", "orvanto-ctl-web.exe")
STORED = frozenset({"control.exe"})
DIRECTORIES = ("api/", "api/conf/")
CONFIG_NAME = "api/conf/config.yaml"
PLACEHOLDER = "192.168.1.66"
CONFIG_YAML = (
    "# Orvanto API server\n"
    "server:\n"
    "  listen: 0.0.0.0:21114\n"
    f"  address: {PLACEHOLDER}\n"
    "rendezvous:\n"
    f"  id_server: {PLACEHOLDER}:21116\n"
    f"  relay_server: {PLACEHOLDER}:21117\n"
    "web:\n"
    f"  url: http://{PLACEHOLDER}:21114/_admin\n"
).encode("utf-8")

# The earliest time that a ZIP entry can hold.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
MSDOS_SYSTEM = 0
ATTR_DIRECTORY = 0x10
ATTR_ARCHIVE = 0x20


def _entry(name, method, attributes):
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.create_system = MSDOS_SYSTEM
    info.external_attr = attributes
    info.compress_type = method
    return info


def build_bundle(bin_dir, out):
    """Writes the bundle to `out` (replacing it whole) and returns its SHA-256 in hex."""
    bin_dir, out = Path(bin_dir), Path(out)
    missing = [name for name in PROGRAMS if not (bin_dir / name).is_file()]
    if missing:
        raise FileNotFoundError(f"not in {bin_dir}: {', '.join(missing)}")
    partial = out.with_name(out.name + ".partial")
    with zipfile.ZipFile(partial, "w") as archive:
        for name in PROGRAMS:
            method = zipfile.ZIP_STORED if name in STORED else zipfile.ZIP_DEFLATED
            archive.writestr(_entry(name, method, ATTR_ARCHIVE), (bin_dir / name).read_bytes(),
                             compresslevel=9)
        for name in DIRECTORIES:
            archive.writestr(_entry(name, zipfile.ZIP_STORED, ATTR_DIRECTORY), b"")
        archive.writestr(_entry(CONFIG_NAME, zipfile.ZIP_DEFLATED, ATTR_ARCHIVE), CONFIG_YAML,
                         compresslevel=9)
    os.replace(partial, out)
    return hashlib.sha256(out.read_bytes()).hexdigest()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin-dir", required=True, help="directory of the built stand-in programs")
    parser.add_argument("--out", required=True, help="the ZIP file to write")
    parser.add_argument("--print-sha256", action="store_true",
                        help="print the archive's SHA-256 in hex on stdout")
    args = parser.parse_args(argv)
    try:
        digest = build_bundle(args.bin_dir, args.out)
    except OSError as error:
        print(f"make_bundle: {error}", file=sys.stderr)
        return 1
    if args.print_sha256:
        print(digest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
