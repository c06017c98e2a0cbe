"""The server address operations through operations_probe.exe with the real
Windows services under Wine: the public address endpoints (WinHTTP against
the local publisher service), the machine's own addresses (IP Helper and
Winsock), the host-name lookup, and the network dialogue fed through real
standard input. Only loopback services started here, localhost and names
under .invalid are ever contacted."""

import re

import pytest

from wine_harness import WindowsProgram

NO_PUBLIC_IP = "无法获取公网IP，请检查网络连接"
DEFAULT_AGENT = "Orvanto-HTTP/2.0"
DEBUG_LINE = r"\n\033\[97m\[DEBUG\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - "
DOTTED = re.compile(r"(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}")

MENU = ("\n===========================================\n"
        "  网络环境配置:\n\n"
        "  1) 云服务器（自动获取公网IP）\n"
        "  2) 内网环境（手动配置内网IP）\n"
        "  3) 自定义域名或IP\n"
        "  q) 退出安装\n"
        "==========================================\n")
ASK = MENU + "\n请输入选项（1/2/3/q）: "
HOST_PROMPT = "\n请输入域名或IP: "
RETRY_PROMPT = "\n是否重试？(y/n): "
PICK_PROMPT = "\n请选择IP地址 (输入序号): "


def red(text):
    return f"\033[91m{text}\033[0m\n"


def row(padded_label, value):
    return f"  \033[2m{padded_label}\033[0m {value}\n"


def settings(address):
    return (f"\n当前设置:\n  • 服务器地址: {address}\n  • 安装目录: C:\\orvanto\n\n"
            "确认使用此配置？(y: 确认, n: 重新配置, q: 退出): ")


@pytest.fixture(scope="session")
def probe(wine_prefix, build_dir):
    return WindowsProgram(wine_prefix, build_dir / "operations_probe.exe")


@pytest.fixture
def endpoints(server):
    """The four endpoints on the service's plain port, as a probe option."""
    return ["--public-ip-endpoints", ";".join(server.url("api", 0, f"/ip/{n}") for n in range(1, 5))]


def asked_paths(server, index=0):
    return [r["path"] for r in server.requests("api", index)]


# -- the public address -------------------------------------------------------

def test_body_with_a_line_break_is_trimmed(probe, server, endpoints):
    server.set_rules("api", [{"path": "/ip/1", "body": "203.0.113.7\n"}])
    run = probe(*endpoints, "public-ip")
    assert (run.returncode, run.out, run.err) == (0, "203.0.113.7\n", "")
    (sent,) = server.requests("api")
    assert (sent["method"], sent["path"]) == ("GET", "/ip/1")
    assert sent["headers"].get("User-Agent") == DEFAULT_AGENT


def test_html_then_a_stall_then_an_address(probe, server, endpoints):
    server.set_rules("api", [
        {"path": "/ip/1", "body": "<html><body>203.0.113.1</body></html>",
         "headers": {"Content-Type": "text/html"}},
        {"path": "/ip/2", "delay": 6},
        {"path": "/ip/3", "body": "198.51.100.4"},
    ])
    run = probe(*endpoints, "public-ip")
    assert (run.returncode, run.out, run.err) == (0, "198.51.100.4\n", "")
    sent = server.requests("api")
    assert [r["path"] for r in sent] == ["/ip/1", "/ip/2", "/ip/3"]
    cut_off_after = sent[2]["time"] - sent[1]["time"]
    assert 4.8 <= cut_off_after < 6, cut_off_after


def test_mapped_address_is_returned_as_typed(probe, server, endpoints):
    server.set_rules("api", [{"path": "/ip/1", "body": "::ffff:203.0.113.9"}])
    run = probe(*endpoints, "public-ip")
    assert (run.returncode, run.out) == (0, "::ffff:203.0.113.9\n")


def test_all_four_failing(probe, server, closed_port):
    server.set_rules("api", [
        {"path": "/ip/1", "status": 500, "body": "203.0.113.1"},
        {"path": "/ip/2", "body": "<html>203.0.113.2</html>"},
        {"path": "/ip/3", "body": "203.0.113.3", "close_mid_body": 4},
    ])
    urls = [server.url("api", 0, f"/ip/{n}") for n in (1, 2, 3)] + [f"http://127.0.0.1:{closed_port}/ip"]
    run = probe("--public-ip-endpoints", ";".join(urls), "public-ip")
    assert (run.returncode, run.out, run.err) == (1, "", NO_PUBLIC_IP + "\n")
    assert asked_paths(server) == ["/ip/1", "/ip/2", "/ip/3"]

    traced = probe("--debug", "--public-ip-endpoints", ";".join(urls), "public-ip")
    assert traced.returncode == 1
    assert re.fullmatch("".join(DEBUG_LINE + re.escape(f"尝试从 {url} 获取公网IP\033[0m\n") for url in urls),
                        traced.out), traced.out


def test_public_address_over_tls(probe, server, trusted_ca):
    server.set_rules("api", [{"path": "/", "status": 200, "body": "198.51.100.8\n"}], index=1)
    server.set_rules("api", [{"path": "/", "status": 200, "body": "198.51.100.9\n"}], index=2)
    # localhost: Wine's verification does not match IP addresses in certificates.
    trusted, self_signed = (server.url("api", i, "/", host="localhost") for i in (1, 2))
    run = probe("--public-ip-endpoints", f"{trusted};{self_signed}", "public-ip")
    assert (run.returncode, run.out) == (0, "198.51.100.8\n")
    refused = probe("--public-ip-endpoints", f"{self_signed};{server.url('api', 0, '/ip/4')}", "public-ip")
    assert (refused.returncode, refused.out) == (0, "203.0.113.7\n")


# -- the machine's addresses and the checks -------------------------------------

def local_ips(probe):
    run = probe("local-ips")
    assert (run.returncode, run.err) == (0, "")
    return run.out.splitlines()


def test_local_addresses_are_dotted_quads(probe):
    ips = local_ips(probe)
    for ip in ips:
        assert DOTTED.fullmatch(ip), ips
    assert len(set(ips)) == len(ips)
    traced = probe("--debug", "local-ips")
    assert re.fullmatch(DEBUG_LINE + re.escape(f"获取到的本地IP列表: [{' '.join(ips)}]\033[0m\n")
                        + re.escape("".join(ip + "\n" for ip in ips)), traced.out), traced.out


def test_route_probe_gives_a_text_or_nothing(probe):
    # A UDP connect towards 8.8.8.8 sends nothing; what the route is depends
    # on the machine, so only the shape is checked.
    run = probe("route-ip")
    assert (run.returncode, run.err) == (0, "")
    assert run.out == "" or re.fullmatch(r"[0-9a-f.:]+\n", run.out), run.out


@pytest.mark.parametrize("text, valid", [
    ("10.0.0.1", True), ("0.0.0.0", True), ("::ffff:10.0.0.1", True), ("::ffff:102:304", True),
    ("0:0:0:0:0:ffff:1.2.3.4", True), ("010.0.0.1", False), ("10.0.0", False), ("10.0.0.1.5", False),
    ("256.1.1.1", False), (" 10.0.0.1", False), ("::1", False), ("fe80::1%eth0", False),
])
def test_valid_ip(probe, text, valid):
    run = probe("valid-ip", text)
    assert (run.returncode, run.out) == (0, "yes\n" if valid else "no\n")


@pytest.mark.parametrize("text, valid", [
    ("localhost", True), ("LocalHost", True), ("127.0.0.1", True), ("::ffff:127.0.0.1", True),
    ("no-such-host.invalid", False), ("localhost.", False), ("my_host.invalid", False),
    ("a" * 64 + ".invalid", False), ("", False),
])
def test_valid_host(probe, text, valid):
    run = probe("valid-host", text)
    assert (run.returncode, run.out) == (0, "yes\n" if valid else "no\n")


# -- the dialogue through standard input ----------------------------------------

def test_preset_domain_with_spaces(probe):
    run = probe("--network-mode", "domain", "--custom-domain", "  localhost \t", "network")
    assert (run.returncode, run.out, run.err) == (
        0, row("网络模式        ", "自定义域名/IP") + row("服务器地址       ", "localhost") + "localhost\n", "")
    refused = probe("--network-mode", "domain", "--custom-domain", " bad_name.invalid ", "network")
    assert (refused.returncode, refused.out, refused.err) == (1, "", "无效的域名或IP: bad_name.invalid\n")


def test_preset_cloud(probe, server, endpoints):
    server.set_rules("api", [{"path": "/ip/1", "body": "203.0.113.7\r\n"}])
    run = probe(*endpoints, "--network-mode", "cloud", "network", stdin="1\n")
    assert (run.returncode, run.out) == (
        0, row("网络模式        ", "云服务器") + row("服务器地址       ", "203.0.113.7") + "203.0.113.7\n")
    server.set_rules("api", [{"path": "/ip/*", "status": 503}])
    down = probe(*endpoints, "--network-mode", "cloud", "network")
    assert (down.returncode, down.out, down.err) == (1, "", NO_PUBLIC_IP + "\n")


def test_preset_lan_takes_the_first_address_without_asking(probe):
    ips = local_ips(probe)
    run = probe("--network-mode", "lan", "network", stdin="2\n")
    if ips:
        assert (run.returncode, run.out) == (
            0, row("网络模式        ", "内网安装") + row("服务器地址       ", ips[0]) + ips[0] + "\n")
    else:
        assert (run.returncode, run.out, run.err) == (1, "", "未找到可用的本地IP地址\n")


def test_menu_and_confirmation(probe, server, endpoints):
    server.set_rules("api", [{"path": "/ip/1", "body": "203.0.113.7\n"}])
    answers = "12\na\n\n 3 \n\nmy_host\ny\nlocalhost\nn\nQ \n"
    run = probe(*endpoints, "network", stdin=answers)
    invalid = red("无效的选项，请重试")
    assert (run.returncode, run.err) == (1, "用户取消安装\n")
    assert run.out == (ASK + invalid + ASK + invalid + ASK + invalid + ASK
                       + HOST_PROMPT + red("域名或IP不能为空") + HOST_PROMPT
                       + red("无效的域名或IP，请重试") + RETRY_PROMPT + HOST_PROMPT
                       + settings("localhost") + ASK)

    taken = probe(*endpoints, "network", stdin="1\n\n1\nY\r\n")
    assert (taken.returncode, taken.out) == (
        0, ASK + settings("203.0.113.7") + ASK + settings("203.0.113.7") + "203.0.113.7\n")


def test_cancelled_custom_host_and_input_ending_at_the_confirmation(probe):
    run = probe("network", stdin="3\nnowhere.invalid\nn\n3\nLocalHost\n")
    assert (run.returncode, run.err) == (1, "EOF\n")
    assert run.out == (ASK + HOST_PROMPT + red("无效的域名或IP，请重试") + RETRY_PROMPT
                       + red("用户取消自定义域名或IP配置") + ASK + HOST_PROMPT + settings("LocalHost") + ASK)


def test_choosing_a_local_address(probe):
    ips = local_ips(probe)
    if not ips:
        run = probe("select-local-ip", stdin="1\n")
        assert (run.returncode, run.out, run.err) == (1, "", "未找到可用的本地IP地址\n")
        return
    listing = "\n可用的本地IP地址:\n" + "".join(f"  {n}) {ip}\n" for n, ip in enumerate(ips, 1))
    refusals = ["0", str(len(ips) + 1), "-1", "1.5", "word"]
    run = probe("select-local-ip", stdin="".join(a + "\n" for a in refusals) + "+1\n")
    assert (run.returncode, run.err) == (0, "")
    assert run.out == (listing + PICK_PROMPT + (red("无效的选择，请重试") + PICK_PROMPT) * len(refusals)
                       + f"\n已选择IP: {ips[0]}\n{ips[0]}\n")
    zero_padded = probe("select-local-ip", stdin="01\n")
    assert zero_padded.out.endswith(f"\n已选择IP: {ips[0]}\n{ips[0]}\n")


def test_input_ending_inside_a_choice(probe):
    run = probe("custom-host", stdin="\n")
    assert (run.returncode, run.out, run.err) == (1, HOST_PROMPT + red("域名或IP不能为空") + HOST_PROMPT, "EOF\n")
