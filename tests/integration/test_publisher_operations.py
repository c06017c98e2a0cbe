"""The version gate, the announcement and the telemetry report, run through
operations_probe.exe with the real WinHTTP client against the local
publisher service: exact console bytes, what the service received, and the
time limits."""

import json
import re

import pytest

from wine_harness import WindowsProgram

SHOP = "http://127.0.0.1:47180/shop"  # the development build's shop address
CHECKING = "\n\033[96m正在检查版本...\033[0m\n"
FRAME = (
    "\n\033[93m\033[1m╭" + "─" * 64 + "╮\033[0m\n"
    "\033[93m\033[1m│" + " " * 22 + "平 台 公 告" + " " * 31 + "│\033[0m\n"
    "\033[93m\033[1m╰" + "─" * 64 + "╯\033[0m\n"
)
RULE_AND_KEY = "\n\033[96m" + "─" * 66 + "\033[0m\n" + "\n\033[92m按任意键继续...\033[0m\n"
DEBUG_LINE = r"\n\033\[97m\[DEBUG\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - "


def outdated(latest):
    return (CHECKING + "\n\033[91m发现新版本！\033[0m\n" + "\033[93m当前版本: 2.0.0\n"
            + f"最新版本: {latest}\n" + f"\n请从 {SHOP} 获取最新版本的安装工具。\033[0m\n")


def warning(text):
    return f"\033[93m\033[1m[WARNING] Get Announcement Error : {text}\033[0m\n"


@pytest.fixture(scope="session")
def operation(wine_prefix, build_dir):
    probe = WindowsProgram(wine_prefix, build_dir / "operations_probe.exe")
    return lambda api_base, *args, env=None: probe("--api-base", api_base, *args, env=env)


@pytest.fixture
def api(server):
    return server.url("api", 0)


@pytest.mark.parametrize("latest", ["2.0.1", "2.1", "3", "2.0.0.1", " 2.0.1 "])
def test_newer_version_stops_the_installation(operation, server, api, latest):
    server.set_rules("api", [{"path": "/api/version", "json": {"orvanto_windows_version": latest}}])
    run = operation(api, "version")
    assert (run.returncode, run.out, run.err) == (1, outdated(latest.strip()), "当前版本不是最新版本\n")
    sent = server.requests("api")[0]
    assert sent["headers"].get("User-Agent") == "Orvanto-Installer"


@pytest.mark.parametrize("rule", [
    {"json": {"orvanto_windows_version": "2.0.0"}},
    {"json": {"orvanto_windows_version": "2.0"}},
    {"json": {"orvanto_windows_version": "v2.1.0"}},
    {"json": {"orvanto_windows_version": "9.0.0"}, "status": 500},
    {"body": "<html><body>维护中</body></html>", "headers": {"Content-Type": "text/html"}},
    {"json": {"orvanto_windows_version": "9.0.0"}, "gzip_corrupt": True},
], ids=["equal", "shorter", "letter", "status-500", "html", "cut-body"])
def test_anything_else_lets_the_installation_go_on(operation, server, api, rule):
    server.set_rules("api", [{"path": "/api/version", **rule}])
    run = operation(api, "version")
    assert (run.returncode, run.out) == (0, CHECKING)


def test_unreachable_or_blank_service_passes_with_a_debug_trace(operation, closed_port):
    run = operation(f"http://127.0.0.1:{closed_port}", "--debug", "version")
    assert run.returncode == 0
    assert re.fullmatch(re.escape(CHECKING) + DEBUG_LINE
                        + re.escape(f'版本检查失败: Get "http://127.0.0.1:{closed_port}/api/version": ')
                        + r"\S.*\033\[0m\n", run.out), run.out
    blank = operation(" ", "version")
    assert (blank.returncode, blank.out) == (0, CHECKING)


def test_stalled_service_is_cut_off_after_ten_seconds(operation, server, api):
    server.set_rules("api", [{"path": "/api/version", "stall_after_headers": 30,
                              "json": {"orvanto_windows_version": "9.0.0"}}])
    run = operation(api, "version")
    assert (run.returncode, run.out) == (0, CHECKING)
    assert 9 <= run.elapsed < 14


def test_version_over_tls(operation, server, trusted_ca):
    server.set_rules("api", [{"path": "/api/version", "json": {"orvanto_windows_version": "2.0.1"}}], index=1)
    trusted = operation(server.url("api", 1, host="localhost"), "version")
    assert (trusted.returncode, trusted.out) == (1, outdated("2.0.1"))
    for index in (2, 3):  # self-signed, and a certificate for another host
        server.set_rules("api", [{"path": "/api/version", "json": {"orvanto_windows_version": "2.0.1"}}],
                         index=index)
        refused = operation(server.url("api", index, host="localhost"), "version")
        assert (refused.returncode, refused.out) == (0, CHECKING)


ANNOUNCED = {"code": 200, "message": "success", "data": {
    "id": 3, "title": "不显示的标题", "content": "第一行\n第二行", "type": "notice", "priority": 1,
    "start_time": None, "end_time": "2000-01-01T00:00:00Z", "created_at": "2026-01-01"}}


@pytest.mark.parametrize("rule, out", [
    ({"json": ANNOUNCED}, FRAME + "\n\033[96m\033[1m第一行\n第二行\033[0m\n" + RULE_AND_KEY),
    ({"json": ANNOUNCED, "status": 500}, FRAME + "\n\033[96m\033[1m第一行\n第二行\033[0m\n" + RULE_AND_KEY),
    ({"json": {"code": 404, "message": "暂无公告"}}, warning("暂无公告")),
    ({"json": {"code": 200, "data": None}}, ""),
    ({"json": {"code": 200, "data": {"content": ""}}}, ""),
    ({"body": "<html>502 Bad Gateway</html>"}, warning("解析公告失败: JSON 格式无效")),
], ids=["shown", "status-500", "code-404", "null-data", "empty-content", "html"])
def test_announcement(operation, server, api, rule, out):
    server.set_rules("api", [{"path": "/api/public/announcement", **rule}])
    run = operation(api, "announcement")
    assert (run.returncode, run.out) == (0, out)
    sent = server.requests("api")[0]
    assert sent["headers"].get("User-Agent") != "Orvanto-Installer"


def test_announcement_failures_name_their_cause(operation, server, closed_port):
    run = operation(f"http://127.0.0.1:{closed_port}", "announcement")
    prefix = warning(f'获取公告失败: Get "http://127.0.0.1:{closed_port}/api/public/announcement": ')
    assert run.out.startswith(prefix[:-len("\033[0m\n")]) and run.out.endswith("\033[0m\n"), run.out
    selfsigned = operation(server.url("api", 2, host="localhost"), "announcement")
    assert selfsigned.out.startswith("\033[93m\033[1m[WARNING] Get Announcement Error : 获取公告失败: "), selfsigned.out


def test_report_arrives_field_by_field(operation, server, api):
    run = operation(api, "report", "failed", "当前版本不是最新版本")
    assert (run.returncode, run.out) == (0, "探针输出的一行\n")
    [report] = server.reports()
    assert report["user_agent"] == "Orvanto-Installer"
    assert report["content_type"] == "application/json"
    body = report["body"].decode("utf-8")
    data = json.loads(body)
    assert body == json.dumps(data, ensure_ascii=False, separators=(",", ":"))  # compact
    assert re.fullmatch(r"[0-9a-f]{32}", data["request_id"])
    assert data["status"] == "failed" and data["error_message"] == "当前版本不是最新版本"
    assert data["client_version"] == "2.0.0"
    assert re.fullmatch(r"windows/amd64 \(.*\)", data["os_info"])
    for stamp in ("started_at", "ended_at"):
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)", data[stamp])
    assert "exit_code" not in data
    assert data["memory_usage"] > 0
    assert [(e["level"], e["message"]) for e in data["logs"]] == [
        ("info", "探针输出的一行\n"), ("error", "[Step] 检查版本: failed - 当前版本不是最新版本")]
    assert list(data["custom_data"]) == sorted(data["custom_data"])
    assert data["custom_data"]["last_step_status"] == "failed"


def test_report_member_order(operation, server, api):
    operation(api, "report", "success", "")
    [report] = server.reports()
    data = json.loads(report["body"])
    order = ["request_id", "status", "client_version", "os_info", "started_at", "ended_at", "duration_ms",
             "exit_code", "logs", "error_message", "memory_usage", "custom_data"]
    assert list(data) == [key for key in order if key in data]
    assert "error_message" not in data and data["status"] == "success"


def test_slow_service_delays_the_end_by_five_seconds_at_most(operation, server, api):
    server.set_rules("api", [{"path": "/api/telemetry", "delay": 8}])
    run = operation(api, "report", "success", "")
    assert run.returncode == 0
    assert 4.5 <= run.elapsed < 7.5


def test_opted_out_sends_nothing(operation, server, api):
    run = operation(api, "report", "success", "", env={"NO_TELEMETRY": "1"})
    assert run.returncode == 0
    assert server.reports() == []
    assert server.requests("api") == []
