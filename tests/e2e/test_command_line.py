"""The command line of orvanto-installer.exe, exact bytes."""

import pytest

from conftest import INSTALLER_WINDOWS_PATH

DEBUG_CODE = "ovt-dev8"  # the development build's access code

USAGE = (
    f"Usage of {INSTALLER_WINDOWS_PATH}:\n"
    "  -c\t云服务器模式\n"
    "  -cloud\n    \t云服务器模式\n"
    "  -d string\n    \t自定义域名或 IP\n"
    "  -debug\n    \t启用调试模式\n"
    "  -domain string\n    \t自定义域名或 IP\n"
    "  -f\t强制安装，清空已有配置\n"
    "  -force\n    \t强制安装，清空已有配置\n"
    "  -l\t内网安装模式\n"
    "  -lan\n    \t内网安装模式\n"
    "  -reinstall\n    \t重装 Orvanto\n"
    "  -uninstall\n    \t卸载 Orvanto\n"
)

GRANTED = "\033[92m调试模式已启用。\033[0m\n"
DENIED = "\033[91m调试模式授权失败。\033[0m\n"


def failed_flow(prefix, message):
    return f"\n{prefix}{message}\n\n按任意键退出...\n"


INSTALL_FAILED = failed_flow("安装过程出错: ", "安装流程尚未构建（not built yet）")


@pytest.mark.parametrize(
    "args, line",
    [
        (["-x"], "flag provided but not defined: -x"),
        (["-d"], "flag needs an argument: -d"),
        (["-c", "-d"], "flag needs an argument: -d"),
        (["-f=yes"], 'invalid boolean value "yes" for -f: parse error'),
        ([f"--debug={DEBUG_CODE}"], f'invalid boolean value "{DEBUG_CODE}" for -debug: parse error'),
        (["---lan"], "bad flag syntax: ---lan"),
        (["-服务"], "flag provided but not defined: -服务"),
    ],
)
def test_option_errors_print_usage_and_exit_2(installer, args, line):
    run = installer.run(*args)
    assert (run.status, run.out, run.err) == (2, "", line + "\n" + USAGE)


@pytest.mark.parametrize("flag", ["-help", "--h"])
def test_help_prints_usage_and_exits_0(installer, flag):
    run = installer.run("-c", flag)
    assert (run.status, run.out, run.err) == (0, "", USAGE)


@pytest.mark.parametrize(
    "args, stdout",
    [
        ([], INSTALL_FAILED),
        (["-d", "  ", "-c"], INSTALL_FAILED),
        (["-d", "例子.测试"], INSTALL_FAILED),
        (["-uninstall", "-reinstall"], failed_flow("卸载过程出错: ", "卸载流程尚未构建（not built yet）")),
        (["-reinstall"], failed_flow("重装过程出错: ", "重装流程尚未构建（not built yet）")),
        (["x", f"--debug={DEBUG_CODE}"], GRANTED + INSTALL_FAILED),
        (["-debug", "x", "--debug=wrong"], DENIED + INSTALL_FAILED),
        (["--", "--debug=bad", f"--debug={DEBUG_CODE}"], DENIED + GRANTED + INSTALL_FAILED),
    ],
)
def test_unbuilt_flows_fail_plainly_and_exit_1(installer, args, stdout):
    run = installer.run(*args)
    assert (run.status, run.out, run.err) == (1, stdout, "")


def test_opting_out_of_telemetry_changes_nothing_on_screen(installer):
    run = installer.run("-l", env={"NO_TELEMETRY": "1"})
    assert (run.status, run.out) == (1, INSTALL_FAILED)


def test_failed_run_posts_one_failed_report(installer, publisher):
    run = installer.run("-l")
    assert (run.status, run.out) == (1, INSTALL_FAILED)
    [report] = publisher.reports()
    data = report["json"]
    assert (data["status"], data["error_message"]) == ("failed", "安装流程尚未构建（not built yet）")
    assert data["custom_data"]["network_type"] == "lan"
    assert data["custom_data"]["script_type"] == "install"
    # The report goes out before the closing lines, and nothing was printed
    # between the session's start and the failure.
    assert "logs" not in data


@pytest.mark.parametrize("args", [["-x"], ["-help"]])
def test_rejected_command_lines_post_nothing(installer, publisher, args):
    installer.run(*args)
    assert publisher.reports() == []


def test_opted_out_run_posts_nothing(installer, publisher):
    installer.run("-c", env={"NO_TELEMETRY": "1"})
    assert publisher.reports() == []
