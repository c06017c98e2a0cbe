"""Installations from a package the administrator names with -package: a file
on the machine, read where it lies and left exactly as it was, or one
address of an internal mirror, fetched alone. The real exe under Wine; the
publisher's download nodes answer 500 to everything, so any request to one
would show, and the publisher itself may be gone altogether."""

import hashlib
import os
import re
from pathlib import Path

import pytest

from publisher import PublisherService
from test_install import KEY, assert_installed, desktop_path, head, installed_key
from test_real_links import live_run  # noqa: F401 (a fixture)
from transcript import (DOWNLOADED, KEY_WAIT, NODE_LEAD, checks, download_step_start, failure, mask, package_stage,
                        preset_rows, section, step, step_done, step_failed, step_start)

ADDRESS = "127.0.0.1"
PACKAGE_WINDOWS_PATH = "C:\\packages\\orvanto-server.zip"
# Long past, so that any write or touch of the file would show.
STAMP_NS = 1_600_000_000_123_456_700


def every_node_fails(publisher):
    for index in range(2):
        publisher.set_rules("node", [{"status": 500}], index=index)


def no_node_asked(publisher):
    return all(publisher.requests("node", index) == [] for index in range(2))


@pytest.fixture
def package_file(machine, build_dir):
    """The demo bundle at C:\\packages\\orvanto-server.zip, its time stamps set long back."""
    path = machine.c / "packages" / "orvanto-server.zip"
    path.parent.mkdir(exist_ok=True)
    path.write_bytes((build_dir / "demo-bundle.zip").read_bytes())
    os.utime(path, ns=(STAMP_NS, STAMP_NS))
    yield path
    path.unlink(missing_ok=True)


def installation(machine, download):
    """The transcript of a completed installation with -d 127.0.0.1 whose
    download step prints `download` in place of the nodes' lines."""
    stage = package_stage(ADDRESS, desktop_path(machine), installed_key(machine))
    by_nodes = download_step_start() + NODE_LEAD + DOWNLOADED + step_done("下载Orvanto")
    assert by_nodes in stage
    return (head() + checks() + preset_rows("自定义域名/IP", ADDRESS) + step("检查安装目录")
            + stage.replace(by_nodes, step("下载Orvanto", download)) + KEY_WAIT)


def test_a_named_file_is_installed_and_left_as_it_was(machine, publisher, package_file):
    every_node_fails(publisher)
    before = package_file.read_bytes()
    run = machine.run("-d", ADDRESS, "-package", PACKAGE_WINDOWS_PATH, stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    assert mask(run.out) == installation(machine, f"使用本地安装包: {PACKAGE_WINDOWS_PATH}\n")
    assert_installed(machine, ADDRESS)
    assert no_node_asked(publisher)
    assert package_file.read_bytes() == before
    assert package_file.stat().st_mtime_ns == STAMP_NS
    assert publisher.reports()[0]["json"]["status"] == "success"


def test_a_file_that_is_not_the_published_package_is_refused(machine, publisher, package_file):
    every_node_fails(publisher)
    published = package_file.read_bytes()
    wrong = published[:100] + bytes([published[100] ^ 0xFF]) + published[101:]
    package_file.write_bytes(wrong)
    os.utime(package_file, ns=(STAMP_NS, STAMP_NS))
    run = machine.run("-d", ADDRESS, "-package", PACKAGE_WINDOWS_PATH, stdin=KEY + "y\n" + KEY)
    assert run.status == 1, run.out
    message = (f"安装包校验失败: SHA-256 应为 {hashlib.sha256(published).hexdigest()}，"
               f"实际为 {hashlib.sha256(wrong).hexdigest()}")
    assert mask(run.out).endswith(
        step("检查安装目录") + section("安装进度", 8)
        + step_start("下载Orvanto") + f"使用本地安装包: {PACKAGE_WINDOWS_PATH}\n"
        + step_failed("下载Orvanto", message) + failure("安装过程出错: ", message)), run.out
    assert list(machine.install_dir.iterdir()) == []
    assert no_node_asked(publisher)
    assert package_file.read_bytes() == wrong and package_file.stat().st_mtime_ns == STAMP_NS
    assert publisher.reports()[0]["json"]["error_message"] == message


@pytest.fixture
def mirror(tmp_path, build_dir):
    """An internal mirror: one more download server, on a port of its own."""
    with PublisherService(api_ports=[], node_ports=[0], package=build_dir / "demo-bundle.zip",
                          db=str(tmp_path / "mirror.sqlite")) as service:
        yield service


def test_an_address_is_downloaded_from_alone(machine, publisher, mirror):
    every_node_fails(publisher)
    # The scheme in capitals is still an address.
    url = mirror.url("node", 0, "/orvanto-server.zip")
    run = machine.run("-d", ADDRESS, "-package", url.replace("http://", "HTTP://"), stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    download = (f"正在下载 Orvanto...\n\033[93m尝试从 [{url}] 下载...\033[0m\n"
                + DOWNLOADED.replace("从 [本地] 下载成功", f"从 [{url}] 下载成功"))
    assert mask(run.out) == installation(machine, download)
    assert_installed(machine, ADDRESS)
    assert no_node_asked(publisher)
    assert [(r["method"], r["path"]) for r in mirror.requests("node", 0)] == [("GET", "/orvanto-server.zip")]


def test_without_the_publisher_a_named_file_still_installs(machine, package_file):
    # Nothing listens on the publisher's ports: the version gate, the
    # announcement and the report fail quietly and quickly; with no
    # announcement there is no key to press before the terms.
    run, seconds = machine.timed_run("-d", ADDRESS, "-package", PACKAGE_WINDOWS_PATH, stdin="y\n" + KEY)
    assert run.status == 0, run.out
    out = mask(run.out)
    assert step("下载Orvanto", f"使用本地安装包: {PACKAGE_WINDOWS_PATH}\n") in out
    assert out.endswith("Orvanto 服务端部署完成，耗时 <N>秒\n" + KEY_WAIT), out
    assert "[WARNING] Get Announcement Error : " in out
    assert_installed(machine, ADDRESS)
    assert seconds < 60


def held_open_by_anyone(path):
    """Whether any process of ours (the installer, the Wine server) has `path` open."""
    target = os.path.realpath(path)
    for fds in Path("/proc").glob("[0-9]*/fd"):
        try:
            links = [os.readlink(fd) for fd in fds.iterdir()]
        except OSError:
            continue
        if target in links:
            return True
    return False


def test_a_named_file_is_read_once_into_a_copy_that_is_unpacked(machine, publisher, package_file, live_run):
    # The ID server writes its key three seconds late: the key step, after
    # the unpacking, is long enough to look at who holds which file.
    every_node_fails(publisher)
    run = live_run("-y", "-d", ADDRESS, "-package", PACKAGE_WINDOWS_PATH, env={"ORVANTO_TEST_HBBS": "late:3"})
    run.wait_for(step_start("生成连接密钥"))
    copies = machine.temporary_packages()
    named_still_open = held_open_by_anyone(package_file)
    copy_open = bool(copies) and held_open_by_anyone(copies[0])
    status, out = run.finish()
    assert status == 0, out
    # The copy, of this run's own name, is what the unpacking read and what
    # stays held to the end; the named file was let go once it was copied.
    assert len(copies) == 1 and re.fullmatch(r"orvanto-installer-package-\d+-[0-9a-f]{8}\.zip", copies[0].name), copies
    assert copy_open and not named_still_open
    assert out.count(f"使用本地安装包: {PACKAGE_WINDOWS_PATH}\n") == 1
    assert_installed(machine, ADDRESS)
    assert package_file.stat().st_mtime_ns == STAMP_NS


def test_an_address_with_a_query_is_shown_without_it_and_requested_whole(machine, publisher, mirror):
    every_node_fails(publisher)
    path = "/orvanto-server.zip?token=s3cret&expires=1#part"
    url = mirror.url("node", 0, path)
    shown = mirror.url("node", 0, "/orvanto-server.zip") + "?…"
    run = machine.run("-d", ADDRESS, "-package", url, stdin=KEY + "y\n" + KEY)
    assert run.status == 0, run.out
    download = (f"正在下载 Orvanto...\n\033[93m尝试从 [{shown}] 下载...\033[0m\n"
                + DOWNLOADED.replace("从 [本地] 下载成功", f"从 [{shown}] 下载成功"))
    assert mask(run.out) == installation(machine, download)
    assert [(r["method"], r["path"]) for r in mirror.requests("node", 0)] == [("GET", path.split("#")[0])]
    [report] = publisher.reports()
    assert "s3cret" not in str(report["json"])
    assert f"从 [{shown}] 下载成功" in "".join(e["message"] for e in report["json"]["logs"])


def test_an_address_that_fails_names_itself_without_its_query(machine, publisher, mirror):
    mirror.set_rules("node", [{"status": 503}])
    url = mirror.url("node", 0, "/orvanto-server.zip?token=s3cret")
    shown = mirror.url("node", 0, "/orvanto-server.zip") + "?…"
    run = machine.run("-d", ADDRESS, "-package", url, stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 1, run.out
    message = f"无法从 {shown} 下载安装包，请检查地址和网络后再试"
    assert mask(run.out).endswith(step_failed("下载Orvanto", message) + failure("安装过程出错: ", message)), run.out
    assert "s3cret" not in run.out
    assert len(mirror.requests("node", 0)) == 3
    [report] = publisher.reports()
    assert report["json"]["error_message"] == message
    assert "s3cret" not in str(report["json"])


@pytest.fixture
def file_server(machine, package_file):
    """\\\\fileserver\\share as Wine reaches UNC paths: dosdevices/unc/SERVER/SHARE."""
    share = machine.prefix / "dosdevices" / "unc" / "fileserver" / "share"
    share.parent.mkdir(parents=True, exist_ok=True)
    if not share.exists():
        share.symlink_to(package_file.parent)
    yield "\\\\fileserver\\share\\orvanto-server.zip"
    share.unlink()


def test_a_unc_server_is_shown_but_not_reported(machine, publisher, file_server):
    every_node_fails(publisher)
    run = machine.run("-d", ADDRESS, "-package", file_server, stdin=KEY + "y\n" + KEY)
    if "使用本地安装包" in run.out and run.status != 0 and "无法打开安装包" in run.out:
        pytest.skip(f"Wine reaches no UNC path here: {run.out[-300:]}")
    assert run.status == 0, run.out
    assert mask(run.out) == installation(machine, f"使用本地安装包: {file_server}\n")
    [report] = publisher.reports()
    messages = "".join(e["message"] for e in report["json"]["logs"])
    assert "fileserver" not in str(report["json"])
    assert "使用本地安装包: \\\\…\\share\\orvanto-server.zip\n" in messages


REFUSED = "--package 只接受本地路径、UNC 路径或不含用户名和密码的 http(s) 地址"
DEVICE_PATH = "--package 不接受以 \\\\.\\ 或 \\\\?\\ 开头的设备路径，请使用盘符路径或 UNC 路径"
BLANK = "--package 需要指定本地安装包路径或 http(s) 下载地址"


@pytest.mark.parametrize("flow", [[], ["-uninstall"]], ids=["install", "uninstall"])
@pytest.mark.parametrize("package, line", [
    ("ftp://127.0.0.1/orvanto-server.zip", REFUSED),
    ("http://user:secret@127.0.0.1/p.zip", REFUSED),
    ("http://", REFUSED),
    ("http:///p.zip", REFUSED),
    ("\\\\.\\C:\\packages\\orvanto-server.zip", DEVICE_PATH),
    ("\\\\?\\C:\\packages\\orvanto-server.zip", DEVICE_PATH),
    ("", BLANK),
])
def test_values_no_installation_could_use_are_refused_before_anything_runs(machine, publisher, flow, package, line):
    # The same refusal whatever the flow: an uninstallation takes no package,
    # but does not let pass what an installation would refuse.
    run = machine.run(*flow, "-d", ADDRESS, "-package", package)
    assert (run.status, run.out) == (1, f"\033[91m{line}\033[0m\n")
    assert not machine.install_dir.exists()
    assert publisher.reports() == []
