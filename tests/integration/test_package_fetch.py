"""Node selection and the package download through the real WinHTTP client
under Wine, against local nodes with chosen delays, statuses and bodies."""

import hashlib
import re

import pytest

from wine_harness import WindowsProgram, build_dir, windows_path

PACKAGE = b"PK\x03\x04" + bytes(range(256)) * 4096  # about 1 MB


@pytest.fixture(scope="module")
def probe(wine_prefix):
    return WindowsProgram(wine_prefix, build_dir() / "operations_probe.exe")


@pytest.fixture(scope="module")
def nodes(tmp_path_factory):
    from publisher import PublisherService
    package = tmp_path_factory.mktemp("package") / "p.zip"
    package.write_bytes(PACKAGE)
    with PublisherService(api_ports=[], node_ports=[0] * 6, package=package, package_name="p.zip") as service:
        yield service


@pytest.fixture
def fresh_nodes(nodes):
    nodes.reset()
    yield nodes
    nodes.reset()


def node_list(service, regions):
    return ";".join(f"n{i}|{service.url('node', i)}|{region}|" for i, region in enumerate(regions))


def test_probe_statuses_latency_order_and_fallback(probe, fresh_nodes):
    # Delays far apart, so a busy machine cannot swap the order.
    rules = [{"method": "HEAD", "status": 404, "delay": 2.0}, {"method": "HEAD", "status": 403, "delay": 0.4},
             {"method": "HEAD", "status": 500}, {"method": "HEAD", "status": 503},
             {"method": "HEAD", "delay": 6}, {"method": "HEAD", "status": 200, "delay": 1.2}]
    for index, rule in enumerate(rules):
        fresh_nodes.set_rules("node", [rule], index=index)
    regions = ["甲", "乙", "丙", "丁", "腾讯云CDN-慢", "戊"]
    run = probe("--nodes", node_list(fresh_nodes, regions), "nodes")
    assert run.returncode == 0, run.err
    lines = [line.split(" ")[0] + " " + line.split(" ")[2] for line in run.out.splitlines()[1:]]
    # Latency order; the marker node slower than 5 s comes last, unavailable.
    assert lines == ["乙 available", "戊 available", "甲 available", "腾讯云CDN-慢 unavailable"]
    for index in range(6):
        [request] = fresh_nodes.requests("node", index=index)
        assert (request["method"], request["headers"]["User-Agent"]) == ("HEAD", "Orvanto-Installer")


def download(probe, service, dest, *extra):
    return probe("--nodes", node_list(service, ["甲", "乙"]), *extra, "download", "p.zip", windows_path(dest))


def test_gzip_and_redirect_arrive_whole(probe, fresh_nodes, tmp_path):
    fresh_nodes.set_rules("node", [{"method": "GET", "path": "/p.zip", "gzip": True}], index=0)
    fresh_nodes.set_rules("node", [{"method": "HEAD", "status": 503}], index=1)
    dest = tmp_path / "gz.zip"
    run = download(probe, fresh_nodes, dest, "--sha256", hashlib.sha256(PACKAGE).hexdigest())
    assert run.returncode == 0, run.out + run.err
    assert dest.read_bytes() == PACKAGE
    # Compressed: no declared length, so no bar at all.
    assert "下载进度" not in run.out

    fresh_nodes.set_rules("node", [{"method": "GET", "path": "/p.zip", "redirect": "/p.zip?moved=1", "times": 1}],
                          index=0)
    dest = tmp_path / "redirected.zip"
    run = download(probe, fresh_nodes, dest)
    assert run.returncode == 0, run.out + run.err
    assert dest.read_bytes() == PACKAGE and "下载失败" not in run.out
    assert [r["path"] for r in fresh_nodes.requests("node", index=0) if r["method"] == "GET"][-2:] == \
        ["/p.zip", "/p.zip?moved=1"]


def test_digest_mismatch_moves_on_to_the_next_node(probe, fresh_nodes, tmp_path):
    # The fast node serves something else; the slow one the real package.
    fresh_nodes.set_rules("node", [{"method": "GET", "path": "/p.zip", "body": "not the package"}], index=0)
    fresh_nodes.set_rules("node", [{"method": "HEAD", "delay": 0.3}], index=1)
    dest = tmp_path / "p.zip"
    run = download(probe, fresh_nodes, dest, "--sha256", hashlib.sha256(PACKAGE).hexdigest())
    assert run.returncode == 0, run.out + run.err
    out = re.sub(r"\(延迟: [^)]*\)", "(延迟: T)", run.out)
    assert out.count("\033[91m下载失败: 安装包校验失败: SHA-256 应为 " + hashlib.sha256(PACKAGE).hexdigest()) == 3
    assert "切换到下一个节点...\n\033[93m尝试从节点 [乙] 下载 (延迟: T)...\033[0m\n" in out
    assert dest.read_bytes() == PACKAGE


def test_connection_refused_reads_the_prefix_twice(probe, tmp_path):
    # No listed nodes: the built-in ones are the end-to-end tests' ports.
    run = probe("--nodes", "", "--default-node", "http://127.0.0.1:9/", "download", "p.zip",
                windows_path(tmp_path / "x.zip"))
    assert run.returncode == 1
    assert run.out.count("\033[91m下载失败: 下载失败: Get \"http://127.0.0.1:9/p.zip\": ") == 3
    assert run.err == "服务器返回无可尝试调用的节点,请检查网络后再试\n"
