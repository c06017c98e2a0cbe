"""Archive extraction through operations_probe.exe (`unzip ZIP DEST`) under
Wine, with the real Windows file system, on archives made by real tools:
Python's zipfile, Info-ZIP's zip and libarchive's bsdtar. The extracted tree
is compared with the source, and the read-only attribute is read back with
Windows' own attrib."""

import hashlib
import os
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

from conftest import wine_environment


def windows_path(host_path, prefix):
    """The path Wine shows for a host path: C: inside the prefix, Z: elsewhere."""
    host_path = Path(host_path).resolve()
    drive_c = (Path(prefix) / "drive_c").resolve()
    if host_path == drive_c or drive_c in host_path.parents:
        return "C:\\" + str(host_path.relative_to(drive_c)).replace("/", "\\").lstrip(".")
    return "Z:" + str(host_path).replace("/", "\\")


class Extractor:
    def __init__(self, prefix, exe):
        self.prefix = Path(prefix)
        self.env = wine_environment(prefix)
        self.exe = str(exe)

    def __call__(self, zip_path, dest):
        done = subprocess.run(["wine", self.exe, "unzip", windows_path(zip_path, self.prefix),
                               windows_path(dest, self.prefix)],
                              capture_output=True, env=self.env, stdin=subprocess.DEVNULL, timeout=300)
        done.err = done.stderr.decode("utf-8", errors="replace")
        return done

    def read_only(self, path):
        """Whether Windows' attrib lists the R attribute for the file."""
        target = windows_path(path, self.prefix)
        done = subprocess.run(["wine", "cmd", "/c", "attrib", target], capture_output=True,
                              env=self.env, stdin=subprocess.DEVNULL, timeout=60)
        line = done.stdout.decode("utf-8", errors="replace").strip().splitlines()[-1]
        # The letters stand before the path, which the console's code page
        # may print with question marks.
        drive = line.find(target[:3])
        assert drive > 0, f"attrib printed {line!r}"
        return "R" in line[:drive]


@pytest.fixture(scope="session")
def extract(wine_prefix, build_dir):
    return Extractor(wine_prefix, build_dir / "operations_probe.exe")


@pytest.fixture
def work(wine_prefix, request):
    """A fresh folder on drive C: for the archive's source, the archive and the destination."""
    # Named by a digest: a test's parameters may hold characters Windows refuses.
    digest = hashlib.sha256(request.node.name.encode()).hexdigest()[:12]
    path = Path(wine_prefix) / "drive_c" / f"extraction-{digest}"
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def tree(root):
    """Every path below root: directories with a trailing "/", files with their SHA-256."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = Path(dirpath).relative_to(root)
        for name in dirnames:
            out[(rel / name).as_posix() + "/"] = None
        for name in filenames:
            out[(rel / name).as_posix()] = hashlib.sha256((Path(dirpath) / name).read_bytes()).hexdigest()
    return out


def make_source(root):
    """A small bundle-like tree: nested folders, an empty folder, an empty file,
    a large file that compresses well and one that does not, Chinese names."""
    (root / "bin").mkdir(parents=True)
    (root / "api" / "conf").mkdir(parents=True)
    (root / "empty-dir").mkdir()
    (root / "中文目录").mkdir()
    (root / "bin" / "hbbs.exe").write_bytes(b"MZ" + os.urandom(300_000))
    (root / "bin" / "zeros.dat").write_bytes(bytes(2_000_000))
    (root / "api" / "conf" / "config.yaml").write_text("server:\n  listen: 0.0.0.0:21114\n")
    (root / "中文目录" / "说明.txt").write_text("你好\n", encoding="utf-8")
    (root / "empty.txt").write_bytes(b"")
    return root


def test_python_zipfile_with_msdos_attributes(extract, work):
    """Python's zipfile as an archiver on Windows would set it: MS-DOS maker,
    the archive, directory and read-only attributes, stored and deflated."""
    archive = work / "python.zip"
    entries = [
        ("app/", None, 0x10, zipfile.ZIP_STORED),
        ("app/run.exe", b"MZ" + os.urandom(100_000), 0x20, zipfile.ZIP_DEFLATED),
        ("app/stored.bin", os.urandom(70_000), 0x20, zipfile.ZIP_STORED),
        ("app/readonly.txt", b"do not change\r\n", 0x21, zipfile.ZIP_DEFLATED),
        ("app/readonly-stored.txt", b"also fixed\r\n", 0x01, zipfile.ZIP_STORED),
        ("说明.txt", "中文内容\n".encode(), 0x20, zipfile.ZIP_DEFLATED),
    ]
    with zipfile.ZipFile(archive, "w") as z:
        for name, data, attributes, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.create_system = 0  # MS-DOS
            info.external_attr = attributes
            info.compress_type = method
            z.writestr(info, data or b"")
    dest = work / "out"
    dest.mkdir()
    run = extract(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    expected = {"app/": None}
    for name, data, _, _ in entries:
        if data is not None:
            expected[name] = hashlib.sha256(data).hexdigest()
    assert tree(dest) == expected
    assert extract.read_only(dest / "app" / "readonly.txt")
    assert extract.read_only(dest / "app" / "readonly-stored.txt")
    assert not extract.read_only(dest / "app" / "run.exe")
    assert not extract.read_only(dest / "说明.txt")


@pytest.mark.parametrize("options", [[], ["-D"], ["-0"], ["-fz"], ["-fz", "-D"]],
                         ids=["info-zip", "no-dir-entries", "stored", "zip64", "zip64-no-dir-entries"])
def test_info_zip(extract, work, options):
    source = make_source(work / "src")
    os.chmod(source / "api" / "conf" / "config.yaml", 0o444)
    archive = work / "info.zip"
    subprocess.run(["zip", "-q", "-r", *options, str(archive), "."], cwd=source, check=True)
    if "-fz" in options:
        # The ZIP64 end record and locator are there, and the classic end
        # record sends the reader to them.
        data = archive.read_bytes()
        assert b"PK\x06\x06" in data and b"PK\x06\x07" in data
        assert data[-6:-2] == b"\xff\xff\xff\xff"
    dest = work / "out"
    run = extract(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    expected = tree(source)
    if "-D" in options:
        # No directory entries: an empty folder has nothing to come from.
        expected.pop("empty-dir/")
    assert tree(dest) == expected
    # A Unix mode without the owner-write bit makes a read-only file.
    assert extract.read_only(dest / "api" / "conf" / "config.yaml")
    assert not extract.read_only(dest / "bin" / "hbbs.exe")


@pytest.mark.parametrize("options", [[], ["--options", "zip:compression=store"]], ids=["deflate", "store"])
def test_bsdtar(extract, work, options):
    source = make_source(work / "src")
    archive = work / "bsdtar.zip"
    names = sorted(p.name for p in source.iterdir())
    subprocess.run(["bsdtar", "--format", "zip", *options, "-cf", str(archive), *names], cwd=source, check=True)
    dest = work / "out"
    run = extract(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    assert tree(dest) == tree(source)


def test_symbolic_links_become_plain_files(extract, work):
    """Info-ZIP keeps links with -y, bsdtar always: both arrive as files
    holding the link's target, and nothing outside is reached."""
    source = work / "src"
    source.mkdir()
    (source / "real.txt").write_text("real")
    os.symlink("real.txt", source / "link.txt")
    os.symlink("../../../../outside", source / "escape")
    zip_archive, tar_archive = work / "links-zip.zip", work / "links-bsdtar.zip"
    subprocess.run(["zip", "-q", "-y", str(zip_archive), "real.txt", "link.txt", "escape"], cwd=source, check=True)
    subprocess.run(["bsdtar", "--format", "zip", "-cf", str(tar_archive), "real.txt", "link.txt", "escape"],
                   cwd=source, check=True)
    for archive in (zip_archive, tar_archive):
        dest = work / ("out-" + archive.stem)
        run = extract(archive, dest)
        assert (run.returncode, run.err) == (0, "")
        assert not (dest / "link.txt").is_symlink() and not (dest / "escape").is_symlink()
        assert (dest / "link.txt").read_text() == "real.txt"
        assert (dest / "escape").read_text() == "../../../../outside"


@pytest.mark.parametrize("name", [
    "../x.txt", "a/../../x.txt", "..\\x.txt",
    "C:x.txt", "a:b", "nul", "NUL.txt", "com1 ", "aux.", "dir/CON/x.txt",
])
def test_refused_names_stop_the_extraction(extract, work, name):
    archive = work / "slip.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("first.txt", b"first")
        z.writestr(name, b"evil")
        z.writestr("after.txt", b"never")
    dest = work / "deep" / "out"
    run = extract(archive, dest)
    assert run.returncode == 1
    assert run.err == f"压缩包包含非法路径: {name}\n"
    assert tree(dest) == {"first.txt": hashlib.sha256(b"first").hexdigest()}
    assert sorted(p.name for p in (work / "deep").iterdir()) == ["out"]
    assert sorted(p.name for p in work.iterdir()) == ["deep", "slip.zip"]


def test_allowed_odd_names(extract, work):
    archive = work / "odd.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("./", b"")
        z.writestr("a/../b.txt", b"b")
        z.writestr("/etc/x.txt", b"x")
        z.writestr("null.txt", b"n")
    dest = work / "out"
    run = extract(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    assert tree(dest) == {
        "b.txt": hashlib.sha256(b"b").hexdigest(),
        "etc/": None,
        "etc/x.txt": hashlib.sha256(b"x").hexdigest(),
        "null.txt": hashlib.sha256(b"n").hexdigest(),
    }


@pytest.mark.parametrize("method", [zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA], ids=["bzip2", "lzma"])
def test_unsupported_method_keeps_earlier_entries(extract, work, method):
    archive = work / "method.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("ok.txt", b"ok", compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("packed.bin", b"p" * 1000, compress_type=method)
        z.writestr("after.txt", b"never")
    dest = work / "out"
    run = extract(archive, dest)
    assert run.returncode == 1
    assert run.err == f'ZIP 条目 "packed.bin" 使用了不支持的压缩方式 {method}\n'
    assert tree(dest) == {"ok.txt": hashlib.sha256(b"ok").hexdigest()}


def test_damaged_entry_is_written_closed_and_reported(extract, work):
    archive = work / "damaged.zip"
    data = bytes(range(256)) * 400
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("good.txt", b"good")
        z.writestr("damaged.bin", data, compress_type=zipfile.ZIP_STORED)
        z.writestr("after.txt", b"never")
    raw = bytearray(archive.read_bytes())
    at = raw.index(data)
    raw[at + 5000] ^= 0xFF
    archive.write_bytes(bytes(raw))
    # Info-ZIP's own test finds the same damage.
    assert subprocess.run(["unzip", "-tq", str(archive)], capture_output=True).returncode != 0
    dest = work / "out"
    run = extract(archive, dest)
    assert run.returncode == 1
    assert run.err == 'ZIP 条目 "damaged.bin" 校验失败: CRC-32 不符\n'
    damaged = bytearray(data)
    damaged[5000] ^= 0xFF
    assert (dest / "damaged.bin").read_bytes() == bytes(damaged)
    assert not (dest / "after.txt").exists()
    # Closed: the file can be removed at once.
    subprocess.run(["wine", "cmd", "/c", "del", windows_path(dest / "damaged.bin", extract.prefix)],
                   env=extract.env, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    assert not (dest / "damaged.bin").exists()


def test_existing_files_are_overwritten_without_a_tail(extract, work):
    dest = work / "out"
    (dest / "conf").mkdir(parents=True)
    (dest / "conf" / "config.yaml").write_bytes(b"x" * 100_000)
    archive = work / "over.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("conf/config.yaml", b"short\n")
    run = extract(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    assert (dest / "conf" / "config.yaml").read_bytes() == b"short\n"


@pytest.mark.parametrize("name", ["bin/hbbs.exe", "bin/", "bin/deeper/x.txt"])
def test_a_folder_link_on_the_way_is_refused_not_followed(extract, work, name):
    """Wine shows a host symbolic link to a folder as a reparse point: the
    extraction stops at it, naming it, and writes nothing where it points."""
    dest = work / "out"
    dest.mkdir()
    elsewhere = work / "elsewhere"
    elsewhere.mkdir()
    (dest / "bin").symlink_to(elsewhere, target_is_directory=True)
    archive = work / "through.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("first.txt", b"first")
        z.writestr(name, b"" if name.endswith("/") else b"MZ")
        z.writestr("after.txt", b"never")
    run = extract(archive, dest)
    assert run.returncode == 1
    link = windows_path(dest, extract.prefix) + "\\bin"
    assert run.err == f"mkdir {link}: 这是一个链接，不会经由它写入\n"
    assert list(elsewhere.iterdir()) == []
    assert (dest / "bin").is_symlink()
    assert sorted(p.name for p in dest.iterdir()) == ["bin", "first.txt"]

def test_archive_problems(extract, work):
    run = extract(work / "missing.zip", work / "out")
    assert run.returncode == 1
    assert run.err.startswith("open " + windows_path(work / "missing.zip", extract.prefix) + ": ")
    not_zip = work / "page.zip"
    not_zip.write_bytes(b"<html>502 Bad Gateway</html>")
    run = extract(not_zip, work / "out")
    assert (run.returncode, run.err) == (1, "ZIP 压缩包无效: 找不到中央目录结尾记录\n")
    cut = work / "cut.zip"
    with zipfile.ZipFile(cut, "w") as z:
        z.writestr("a.txt", b"a" * 1000)
    cut.write_bytes(cut.read_bytes()[:-10])
    run = extract(cut, work / "out")
    assert (run.returncode, run.err) == (1, "ZIP 压缩包无效: 找不到中央目录结尾记录\n")
    assert not (work / "out").exists()


def test_large_entry_streams_through(extract, work):
    """A 96 MiB entry, far beyond every buffer on the way."""
    source = work / "src"
    source.mkdir()
    block = os.urandom(1 << 20)
    with open(source / "big.bin", "wb") as f:
        for i in range(96):
            f.write(block if i % 2 else bytes(1 << 20))
    archive = work / "big.zip"
    subprocess.run(["zip", "-q", "-1", str(archive), "big.bin"], cwd=source, check=True)
    dest = work / "out"
    run = extract(archive, dest)
    assert (run.returncode, run.err) == (0, "")
    assert tree(dest) == tree(source)
