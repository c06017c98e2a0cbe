"""Extraction through operations_probe.exe under Wine at sizes and shapes the
small archives of test_extraction leave out: an entry of a gibibyte and a
hundred thousand small entries, with the process's peak working set read
back; entries whose data disagrees with their declared size; and entries
that share their compressed data, as overlapped ZIP bombs do."""

import hashlib
import os
import re
import shutil
import struct
import zipfile
import zlib

import pytest

from test_extraction import extract, tree, windows_path, work  # noqa: F401
from wine_harness import WindowsProgram, build_dir

MiB = 1 << 20
GiB = 1 << 30


@pytest.fixture(scope="module")
def extract_measured(wine_prefix):
    """Extracts with --peak-memory: the run's .err without the figure, and .peak in bytes."""
    program = WindowsProgram(wine_prefix, build_dir() / "operations_probe.exe")

    def run(archive, dest):
        done = program("--peak-memory", "unzip", windows_path(archive, wine_prefix),
                       windows_path(dest, wine_prefix), timeout=900)
        found = re.search(r"peak_working_set=(\d+)\n\Z", done.err)
        assert found, f"no peak working set in {done.err!r}"
        done.err, done.peak = done.err[:found.start()], int(found.group(1))
        return done
    return run


def test_gibibyte_entry_streams_in_little_memory(extract_measured, work):
    """1 GiB that deflates to a few megabytes. A period prime to every
    buffer size makes a lost, doubled or shifted piece show in the content."""
    if shutil.disk_usage(work).free < 3 * GiB:
        pytest.skip("needs 3 GiB of free disk")
    period = bytes((i * 7 + i // 251) & 0xFF for i in range(4093))
    piece = period * 256
    archive = work / "big.zip"
    # Written piece by piece, so the test never holds the whole entry; the
    # local header gets ZIP64 sizes that the directory does not have.
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("big/pattern.bin", "w", force_zip64=True) as f:
            for start in range(0, GiB, len(piece)):
                f.write(piece[:GiB - start])
    assert archive.stat().st_size < 16 * MiB
    dest = work / "out"
    run = extract_measured(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    output = dest / "big" / "pattern.bin"
    assert output.stat().st_size == GiB
    with open(output, "rb") as f:
        for start in range(0, GiB, len(piece)):
            assert f.read(len(piece)) == piece[:GiB - start], f"content differs in the piece at {start}"
    assert run.peak < 64 * MiB, f"peak working set {run.peak} bytes"
    output.unlink()


@pytest.mark.slow
def test_hundred_thousand_entries(extract_measured, work):
    """Spread over 100 folders, since Wine looks names up slowly in a huge
    one. More than 65535 entries: the count comes from the ZIP64 end record.
    Deflated, so every entry sets up and ends a decompressor of its own."""
    archive = work / "many.zip"
    expected = {}
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for folder in range(100):
            expected[f"d{folder:02}/"] = None
            for number in range(1000):
                name, content = f"d{folder:02}/f{number:03}.txt", f"{folder}.{number}\n".encode()
                z.writestr(name, content)
                expected[name] = hashlib.sha256(content).hexdigest()
    assert b"PK\x06\x06" in archive.read_bytes()[-200:]
    dest = work / "out"
    run = extract_measured(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    assert tree(dest) == expected
    # The directory's entries stay in memory: about a hundred bytes each.
    assert run.peak < 128 * MiB, f"peak working set {run.peak} bytes"


def central_record(data, name):
    """Offset of the central directory record of `name`."""
    at = struct.unpack_from("<I", data, data.rindex(b"PK\x05\x06") + 16)[0]
    while True:
        name_size, extra_size, comment_size = struct.unpack_from("<HHH", data, at + 28)
        if data[at + 46:at + 46 + name_size] == name.encode():
            return at
        at += 46 + name_size + extra_size + comment_size
        assert data[at:at + 4] == b"PK\x01\x02", f"{name} not in the directory"


def declare_size(archive, name, size):
    """Writes a false uncompressed size into both headers of `name`."""
    data = bytearray(archive.read_bytes())
    with zipfile.ZipFile(archive) as z:
        local = z.getinfo(name).header_offset
    struct.pack_into("<I", data, local + 22, size)
    struct.pack_into("<I", data, central_record(data, name) + 24, size)
    archive.write_bytes(bytes(data))


@pytest.mark.parametrize("method, content, declared, message", [
    (zipfile.ZIP_STORED, bytes(range(251)) * 4000, 300_000, "解压后超过 300000 字节"),
    (zipfile.ZIP_DEFLATED, bytes(64 * MiB), 300_000, "解压后超过 300000 字节"),
    (zipfile.ZIP_STORED, bytes(range(251)) * 4000, 1_500_000, "应为 1500000 字节，实为 1004000 字节"),
    (zipfile.ZIP_DEFLATED, bytes(range(251)) * 4000, 1_004_001, "应为 1004001 字节，实为 1004000 字节"),
], ids=["stored-longer", "deflated-longer", "stored-shorter", "deflated-shorter"])
def test_data_disagreeing_with_its_size(extract, work, method, content, declared, message):
    """Larger than the copy buffer, so data longer than declared is caught in
    the middle of the copy: what was written stays a true prefix of the data
    and never runs past the declared size, and later entries never come."""
    archive = work / "lying.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("first.txt", b"first", compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("lying.bin", content, compress_type=method)
        z.writestr("after.txt", b"never")
    declare_size(archive, "lying.bin", declared)
    with zipfile.ZipFile(archive) as z:
        assert z.getinfo("lying.bin").file_size == declared
    dest = work / "out"
    run = extract(archive, dest)
    assert run.returncode == 1
    assert run.err == f'ZIP 条目 "lying.bin" 的大小不符: {message}\n'
    written = (dest / "lying.bin").read_bytes()
    assert len(written) <= declared
    assert written == content[:len(written)]
    assert sorted(os.listdir(dest)) == ["first.txt", "lying.bin"]
    assert sorted(os.listdir(work)) == ["lying.zip", "out"]


def local_header(name, crc, compressed, size, method=zipfile.ZIP_DEFLATED):
    name = name.encode()
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x5821,
                       crc, compressed, size, len(name), 0) + name


def overlapped_archive(body, records):
    """`body` (local headers and data) and a central directory of
    (name, crc, compressed size, size, local header offset) records."""
    directory = b""
    for name, crc, compressed, size, offset in records:
        name = name.encode()
        # Made by MS-DOS, with the archive attribute.
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, zipfile.ZIP_DEFLATED, 0, 0x5821,
                                 crc, compressed, size, len(name), 0, 0, 0, 0, 0x20, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(records), len(records), len(directory), len(body), 0)
    return body + directory + end


def raw_deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


SHARED = bytes(range(256)) * 4096  # 1 MiB from a few kilobytes


def shared_header(names, kernel):
    """Every directory record points at one local header, which carries the
    first name. Returns the archive and the content of that name."""
    data, crc = raw_deflate(kernel), zlib.crc32(kernel)
    body = local_header(names[0], crc, len(data), len(kernel)) + data
    return overlapped_archive(body, [(name, crc, len(data), len(kernel), 0) for name in names]), {names[0]: kernel}


def quoted_overlap(names, kernel):
    """The overlapped bomb whose local headers all agree with the directory:
    each entry's deflate stream quotes the next local header in a stored
    block and then runs on into the next entry's data, down to one shared
    kernel. Returns the archive and each name's true content."""
    data, content = raw_deflate(kernel), kernel
    headers, records, contents = [], [], {}
    for name in reversed(names):
        if headers:
            quote = struct.pack("<BHH", 0, len(headers[0]), len(headers[0]) ^ 0xFFFF)
            data, content = quote + headers[0] + data, headers[0] + content
        crc = zlib.crc32(content)
        headers.insert(0, local_header(name, crc, len(data), len(content)))
        records.insert(0, [name, crc, len(data), len(content)])
        contents[name] = content
    offset = 0
    for record, header in zip(records, headers):
        record.append(offset)
        offset += len(header) + 5
    return overlapped_archive(headers[0] + data, records), contents


def test_records_sharing_a_local_header_under_other_names_are_refused(extract, work):
    """Only the name the local header carries is taken; the next record
    stops the extraction."""
    archive = work / "overlap.zip"
    archive.write_bytes(shared_header(["a.bin", "b.bin", "c.bin"], SHARED)[0])
    dest = work / "out"
    run = extract(archive, dest)
    assert run.returncode == 1
    assert run.err == 'ZIP 压缩包无效: 条目 "b.bin" 的本地文件头与中央目录不符\n'
    assert tree(dest) == {"a.bin": hashlib.sha256(SHARED).hexdigest()}
    assert sorted(os.listdir(work)) == ["out", "overlap.zip"]


@pytest.mark.parametrize("build, names", [
    (shared_header, ["same.bin"] * 3),
    (quoted_overlap, [f"bomb/{i}.bin" for i in range(10)]),
], ids=["one-header-one-name", "headers-quoted-in-the-data"])
def test_overlapping_entries_with_agreeing_headers_are_extracted(extract, work, build, names):
    """Info-ZIP and Python's zipfile refuse overlapped entries; here each
    record is taken as it stands, which is safe because every entry still
    ends at its own declared size and CRC-32. The output is a mebibyte a
    name from an archive of a few kilobytes."""
    archive = work / "overlap.zip"
    zip_bytes, contents = build(names, SHARED)
    archive.write_bytes(zip_bytes)
    assert len(zip_bytes) < 16 * 1024
    dest = work / "out"
    run = extract(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    expected = {name: hashlib.sha256(content).hexdigest() for name, content in contents.items()}
    expected.update({name.rsplit("/", 1)[0] + "/": None for name in contents if "/" in name})
    assert tree(dest) == expected
    assert sorted(os.listdir(work)) == ["out", "overlap.zip"]
