"""Whole installations against a publisher and download nodes that misbehave:
bodies cut short or longer than declared, stalls after the headers, redirect
loops, corrupt gzip, huge bodies and certificates for another host. The
installer must keep its course (retry, fail over, go on or stop as the
failure calls for), print exactly that, leave no package file behind and
never wait past its own limits: 10 s for the publisher's replies, 5 s for a
node's probe, 60 s for a download attempt."""

import hashlib
import json
import re

import pytest

from publisher import PublisherService
from test_install import KEY, PUBLIC_IP, assert_installed, desktop_path, head, installed_key
from transcript import (CHECKING, DOWNLOADED, KEY_WAIT, LICENSE, LICENSE_PROMPT, NODE_LEAD, announcement, checks,
                        download_step_start, failed_attempts, failure, mask, package_stage, preset_rows, resumed_at,
                        resumed_attempts, step)

PACKAGE_PATH = "/orvanto-server.zip"
FIRST_NODE = "http://127.0.0.1:47181" + PACKAGE_PATH
ANNOUNCEMENT_URL = "http://127.0.0.1:47180/api/public/announcement"


def warning(text):
    return f"\033[93m\033[1m[WARNING] Get Announcement Error : {text}\033[0m\n"


def cloud_installation(machine, attempts=NODE_LEAD + DOWNLOADED):
    """The whole transcript of a completed installation with -c."""
    return (head() + checks() + preset_rows("云服务器", PUBLIC_IP) + step("检查安装目录")
            + package_stage(PUBLIC_IP, desktop_path(machine), installed_key(machine), attempts) + KEY_WAIT)


def first_node_comes_first(publisher):
    # Both nodes answer their probe at once; a small delay on the second one
    # fixes the order in which they are tried.
    publisher.set_rules("node", [{"method": "HEAD", "delay": 0.3}], index=1)



def node_gets(publisher, index):
    return [r for r in publisher.requests("node", index) if r["method"] == "GET"]


@pytest.fixture
def wrong_host_node(tmp_path, build_dir):
    """An HTTPS node on localhost whose certificate names another host."""
    with PublisherService(api_ports=[], node_ports=["0:tls=wronghost"], tls_dir=build_dir / "e2e-test-certs",
                          package=build_dir / "demo-bundle.zip", db=str(tmp_path / "tls.sqlite")) as service:
        yield service


def cut_package_digest(publisher, cut):
    return hashlib.sha256(publisher.package.read_bytes()[:-cut]).hexdigest()


def test_a_node_that_cuts_every_body_in_half_is_resumed_then_left(machine, publisher):
    # Each attempt goes on where the one before stopped (the node cuts each
    # answer in half again); the second node sends the last eighth.
    first_node_comes_first(publisher)
    publisher.set_rules("node", [{"method": "GET", "close_mid_body": True}], index=0)
    size = len(publisher.package.read_bytes())
    first = size // 2
    second = first + (size - first) // 2
    third = second + (size - second) // 2
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    attempts = (resumed_attempts(f'Get "{FIRST_NODE}": 响应正文意外结束', (first, second))
                + NODE_LEAD + resumed_at(third) + DOWNLOADED)
    assert mask(run.out) == cloud_installation(machine, attempts)
    ranges = [r["range"] for r in node_gets(publisher, 0)] + [r["range"] for r in node_gets(publisher, 1)]
    assert ranges == [None, f"bytes={first}-", f"bytes={second}-", f"bytes={third}-"]
    assert all(r["if_range"] for r in node_gets(publisher, 1))
    served = publisher.counts("node", 0)["body_bytes"] + publisher.counts("node", 1)["body_bytes"]
    assert served <= 1.1 * size
    assert_installed(machine, PUBLIC_IP)


def test_a_node_that_ignores_range_is_downloaded_again_from_the_start(machine, publisher):
    # The first answer is cut at 60 %; the node then answers the request for
    # the rest with the whole file (200), which is taken from the start.
    first_node_comes_first(publisher)
    publisher.set_rules("node", [{"method": "GET", "times": 1, "close_after_percent": 60, "ignore_range": True},
                                 {"method": "GET", "ignore_range": True}], index=0)
    size = len(publisher.package.read_bytes())
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    cut = f'<PROGRESS>\033[91m下载失败: Get "{FIRST_NODE}": 响应正文意外结束\033[0m\n'
    assert mask(run.out) == cloud_installation(machine, NODE_LEAD + cut + "重试第 2/3 次...\n" + DOWNLOADED)
    gets = node_gets(publisher, 0)
    assert [r["range"] for r in gets] == [None, f"bytes={size * 60 // 100}-"]
    assert publisher.counts("node", 0)["body_bytes"] == size * 60 // 100 + size
    assert_installed(machine, PUBLIC_IP)


def test_a_resumed_package_that_fails_its_digest_is_fetched_again_from_zero(machine, publisher):
    # Cut at half; the rest comes back as a 206 of the right range and length
    # but the wrong bytes; the third attempt asks for the whole file.
    first_node_comes_first(publisher)
    package = publisher.package.read_bytes()
    half = len(package) // 2
    garbage = "x" * (len(package) - half)
    publisher.set_rules("node", [{"method": "GET", "times": 1, "close_mid_body": True},
                                 {"method": "GET", "times": 1, "body": garbage}], index=0)
    expected = hashlib.sha256(package).hexdigest()
    actual = hashlib.sha256(package[:half] + garbage.encode()).hexdigest()
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    cut = f'<PROGRESS>\033[91m下载失败: Get "{FIRST_NODE}": 响应正文意外结束\033[0m\n'
    mismatch = f"<PROGRESS>\033[91m下载失败: 安装包校验失败: SHA-256 应为 {expected}，实际为 {actual}\033[0m\n"
    attempts = (NODE_LEAD + cut + "重试第 2/3 次...\n" + resumed_at(half) + mismatch + "重试第 3/3 次...\n"
                + DOWNLOADED)
    assert mask(run.out) == cloud_installation(machine, attempts)
    assert [r["range"] for r in node_gets(publisher, 0)] == [None, f"bytes={half}-", None]
    assert_installed(machine, PUBLIC_IP)


@pytest.mark.parametrize("rule, message, bar, requests", [
    # All of the body came, but not all that was declared: asking for the
    # rest gets a 416, and each attempt then asks for the whole file again.
    ({"length_delta": 1000}, f'Get "{FIRST_NODE}": 响应正文意外结束', True, 5),
    ({"length_delta": -1000}, "安装包校验失败: SHA-256 应为 {expected}，实际为 {cut}", True, 3),
    # Each attempt follows ten redirects before it gives up.
    ({"redirect_loop": True}, f'下载失败: Get "{FIRST_NODE}": 重定向次数过多 (WinHTTP 12156)', False, 33),
    ({"gzip_corrupt": True}, f'Get "{FIRST_NODE}": gzip 数据损坏 (invalid block type)', False, 3),
], ids=["fewer-bytes-than-declared", "more-bytes-than-declared", "redirect-loop", "corrupt-gzip"])
def test_a_broken_node_fails_over_to_the_next(machine, publisher, rule, message, bar, requests):
    first_node_comes_first(publisher)
    publisher.set_rules("node", [{"method": "GET", **rule}], index=0)
    message = message.format(expected=hashlib.sha256(publisher.package.read_bytes()).hexdigest(),
                             cut=cut_package_digest(publisher, 1000))
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    assert mask(run.out) == cloud_installation(machine, failed_attempts(message, bar) + NODE_LEAD + DOWNLOADED)
    assert len(node_gets(publisher, 0)) == requests
    # The second node is asked for the rest of a whole body first, and answers 416.
    assert len(node_gets(publisher, 1)) == (2 if requests == 5 else 1)
    assert_installed(machine, PUBLIC_IP)


def test_a_certificate_for_another_host_is_refused(machine, publisher, wrong_host_node):
    first_node_comes_first(publisher)
    elsewhere = wrong_host_node.url("node", 0, PACKAGE_PATH, host="localhost")
    publisher.set_rules("node", [{"method": "GET", "redirect": elsewhere}], index=0)
    run = machine.run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    refusals = re.findall(rf'\033\[91m下载失败: 下载失败: Get "{re.escape(FIRST_NODE)}": ([^\n]*) '
                          r'\(WinHTTP (\d+)\)\033\[0m\n', run.out)
    assert len(refusals) == 3 and all(code in ("12175", "12157") for _, code in refusals), run.out
    # Redirected there, but nothing went over the refused connection.
    assert wrong_host_node.requests("node", 0) == []
    assert_installed(machine, PUBLIC_IP)


@pytest.mark.slow
def test_a_download_stalled_after_its_headers_is_cut_at_60_seconds(machine, publisher):
    first_node_comes_first(publisher)
    publisher.set_rules("node", [{"method": "GET", "times": 1, "stall_after_headers": 120}], index=0)
    run, seconds = machine.timed_run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    cut = (f'<PROGRESS>\033[91m下载失败: Get "{FIRST_NODE}": 传输过慢: 60 秒内收到不足 64 KiB (WinHTTP 12002)'
           '\033[0m\n')
    assert download_step_start() + NODE_LEAD + cut + "重试第 2/3 次...\n" + DOWNLOADED in mask(run.out)
    assert 60 <= seconds < 85
    assert_installed(machine, PUBLIC_IP)


def test_a_node_slow_to_answer_its_probe_is_passed_over_after_5_seconds(machine, publisher):
    publisher.set_rules("node", [{"method": "HEAD", "delay": 30}], index=0)
    run, seconds = machine.timed_run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    assert mask(run.out) == cloud_installation(machine)
    assert node_gets(publisher, 0) == [] and len(node_gets(publisher, 1)) == 1
    assert seconds < 25


def test_publisher_stalls_are_cut_at_10_seconds_and_the_installation_goes_on(machine, publisher):
    publisher.set_rules("api", [{"path": "/api/version", "stall_after_headers": 30},
                                {"path": "/api/public/announcement", "delay": 30}])
    run, seconds = machine.timed_run("-c", stdin="y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    cut = warning(f'获取公告失败: Get "{ANNOUNCEMENT_URL}": 请求超时 (WinHTTP 12002)')
    assert mask(run.out).startswith(step("检查版本", CHECKING) + cut + LICENSE + LICENSE_PROMPT + checks())
    assert 20 <= seconds < 40
    assert_installed(machine, PUBLIC_IP)


def test_publisher_stalls_while_the_announcement_body_comes(machine, publisher):
    publisher.set_rules("api", [{"path": "/api/public/announcement", "stall_after_headers": 30}])
    run, seconds = machine.timed_run(stdin="n\n", timeout=100)
    assert run.status == 1
    cut = warning(f'读取公告失败: Get "{ANNOUNCEMENT_URL}": 请求超时 (WinHTTP 12002)')
    assert mask(run.out).startswith(step("检查版本", CHECKING) + cut + LICENSE + LICENSE_PROMPT)
    assert 10 <= seconds < 25


def padded(record, megabytes):
    """A JSON record grown past `megabytes` MB by a key nobody reads."""
    return json.dumps({**record, "padding": "x" * (megabytes << 20)})


def test_huge_replies_are_read_whole(machine, publisher):
    publisher.set_rules("api", [{"path": "/api/version", "body": padded({"orvanto_windows_version": "2.0.1"}, 48)}])
    run = machine.run(stdin=KEY)
    assert run.status == 1
    assert "\n\033[91m发现新版本！\033[0m\n\033[93m当前版本: 2.0.0\n最新版本: 2.0.1\n" in run.out

    record = {"code": 200, "message": "ok", "data": {"content": "大公告"}}
    publisher.set_rules("api", [{"path": "/api/public/announcement", "body": padded(record, 48)}])
    run = machine.run(stdin=KEY + "n\n")
    assert run.status == 1
    assert mask(run.out) == (step("检查版本", CHECKING) + announcement("大公告") + LICENSE + LICENSE_PROMPT
                             + failure("安装过程出错: ", "用户不同意协议，安装已取消"))


def test_publisher_certificate_for_another_host(machine, publisher, wrong_host_node):
    publisher.set_rules("api", [{"path": path, "redirect": wrong_host_node.url("node", 0, path, host="localhost")}
                                for path in ("/api/version", "/api/public/announcement")])
    run = machine.run("-debug", stdin="n\n", timeout=100)
    assert run.status == 1
    out = mask(run.out)
    assert re.search(r'\[DEBUG\] <TIME> - 版本检查失败: Get "http://127\.0\.0\.1:47180/api/version": [^\n]* '
                     r'\(WinHTTP 121(75|57)\)\033\[0m\n', out), out
    assert re.search(r'\[WARNING\] Get Announcement Error : 获取公告失败: Get "' + re.escape(ANNOUNCEMENT_URL)
                     + r'": [^\n]* \(WinHTTP 121(75|57)\)\033\[0m\n' + re.escape(LICENSE), out), out
    assert wrong_host_node.requests("node", 0) == []


def test_address_echoes_that_stall_or_answer_nonsense_are_passed_over(machine, publisher):
    publisher.set_rules("api", [{"path": "/ip/1", "stall_after_headers": 30},
                                {"path": "/ip/2", "body": "<html>" + "x" * (8 << 20) + "</html>"}])
    run, seconds = machine.timed_run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    assert preset_rows("云服务器", PUBLIC_IP) in mask(run.out)
    assert 5 <= seconds < 30
    assert_installed(machine, PUBLIC_IP)
    assert [r["path"] for r in publisher.requests("api") if r["path"].startswith("/ip")] == ["/ip/1", "/ip/2", "/ip/3"]


def test_a_publisher_that_never_answers_the_report_costs_at_most_5_seconds(machine, publisher):
    publisher.set_rules("api", [{"path": "/api/telemetry", "delay": 60}])
    run, seconds = machine.timed_run("-c", stdin=KEY + "y\n" + KEY, timeout=200)
    assert run.status == 0, run.out
    assert mask(run.out) == cloud_installation(machine)
    assert 5 <= seconds < 20
    assert_installed(machine, PUBLIC_IP)
