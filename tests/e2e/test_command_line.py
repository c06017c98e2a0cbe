"""The command line of orvanto-installer.exe, exact bytes."""

import pytest

from transcript import INSTALLER_WINDOWS_PATH
from transcript import ANNOUNCEMENT, CHECKING, LICENSE, LICENSE_PROMPT, failure, mask, step

DEBUG_CODE = "ovt-dev8"  # the development build's access code

USAGE = (
    f"Usage of {INSTALLER_WINDOWS_PATH}:\n"
    "  -c\t云服务器模式\n"
    "  -cloud\n    \t云服务器模式\n"
    "  -d string\n    \t自定义域名或 IP\n"
    "  -debug\n    \t启用调试模式\n"
    "  -domain string\n    \t自定义域名或 IP\n"
    "  -f\t强制安装，清空已有配置\n"
    "  -firewall\n    \t在 Windows 防火墙中放行服务端口（TCP 21114-21119 和 UDP 21116）\n"
    "  -force\n    \t强制安装，清空已有配置\n"
    "  -l\t内网安装模式\n"
    "  -lan\n    \t内网安装模式\n"
    "  -log string\n    \t运行日志的保存路径（默认保存在 %ProgramData%\\Orvanto\\logs 中）\n"
    "  -package string\n    \t本地安装包路径或内网下载地址\n"
    "  -reinstall\n    \t重装 Orvanto\n"
    "  -uninstall\n    \t卸载 Orvanto\n"
    "  -upgrade\n    \t升级 Orvanto：保留连接密钥、配置和数据，只替换服务端程序\n"
    "  -y\t无人值守安装：接受使用条款，确认所有提问，不等待按键\n"
    "  -yes\n    \t无人值守安装：接受使用条款，确认所有提问，不等待按键\n"
)

GRANTED = "\033[92m调试模式已启用。\033[0m\n"
DENIED = "\033[91m调试模式授权失败。\033[0m\n"


UNINSTALL_QUESTION = "\033[93m确定要卸载 Orvanto 吗？此操作将删除所有相关文件、快捷方式和安装信息。 (y/n): \033[0m"
REINSTALL_QUESTION = ("\033[93m确定要重装 Orvanto 吗？此操作会清空所有配置、密钥、服务端文件、快捷方式和安装信息。"
                      " (y/n): \033[0m")
# With no input at all, each flow stops at its first question.
INSTALL_ENDED = step("检查版本", CHECKING) + ANNOUNCEMENT + LICENSE + LICENSE_PROMPT + failure("安装过程出错: ", "EOF")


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
        ([], INSTALL_ENDED),
        (["-d", "  ", "-c"], INSTALL_ENDED),
        (["-uninstall", "-reinstall"], UNINSTALL_QUESTION + failure("卸载过程出错: ", "EOF")),
        (["-reinstall"], REINSTALL_QUESTION + failure("重装过程出错: ", "EOF")),
        (["x", f"--debug={DEBUG_CODE}"], GRANTED + INSTALL_ENDED.replace(
            CHECKING, CHECKING + "\n\033[97m[DEBUG] <TIME> - 当前版本: 2.0.0\033[0m\n"
            "\n\033[97m[DEBUG] <TIME> - 最新版本: 2.0.0\033[0m\n")),
        (["-debug", "x", "--debug=wrong"], DENIED + INSTALL_ENDED),
        (["--", "--debug=bad", f"--debug={DEBUG_CODE}"], DENIED + GRANTED + INSTALL_ENDED.replace(
            CHECKING, CHECKING + "\n\033[97m[DEBUG] <TIME> - 当前版本: 2.0.0\033[0m\n"
            "\n\033[97m[DEBUG] <TIME> - 最新版本: 2.0.0\033[0m\n")),
    ],
    ids=["install", "blank-domain", "uninstall-wins", "reinstall", "code-after-word", "code-wrong", "last-code-wins"],
)
def test_flows_stop_at_their_first_question_when_input_ends(installer, publisher, args, stdout):
    run = installer.run(*args)
    assert (run.status, mask(run.out), run.err) == (1, stdout, "")


def test_failed_run_posts_one_failed_report(installer, publisher):
    run = installer.run("-l")
    assert (run.status, mask(run.out)) == (1, INSTALL_ENDED)
    [report] = publisher.reports()
    data = report["json"]
    assert (data["status"], data["error_message"]) == ("failed", "EOF")
    assert data["custom_data"]["network_type"] == "lan"
    assert data["custom_data"]["script_type"] == "install"
    # The report goes out before the closing lines.
    assert mask("".join(e["message"] for e in data["logs"] if not e["message"].startswith("[Step]"))) == \
        mask(run.out)[:-len(failure("安装过程出错: ", "EOF"))]


@pytest.mark.parametrize("args", [["-x"], ["-help"]])
def test_rejected_command_lines_post_nothing(installer, publisher, args):
    installer.run(*args)
    assert publisher.reports() == []


