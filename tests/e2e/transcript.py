"""Expected console output, written from the installer's formats, and the
masks for what varies between runs (durations, latencies, the progress bar,
debug time stamps)."""

import re

# Where the tests put the installer in the prefix, so what it prints about
# itself is the same on every machine.
INSTALLER_WINDOWS_PATH = "C:\\setup\\orvanto-installer.exe"

R = "\033[0m"
KEY_WAIT = "\n按任意键退出...\n"


def step_start(label):
    return f"\n\033[36m→{R} \033[1m{label}{R}\n"


def step_done(label):
    return f"  \033[32m✓{R} {label} 完成 \033[2m(<T>){R}\n"


def step_failed(label, message):
    return f"  \033[31m✗{R} {label} 失败: {message}\n"


def step(label, body=""):
    return step_start(label) + body + step_done(label)


def section(title, columns):
    return f"\n\033[1m\033[36m{title}{R}\n\033[2m" + "─" * (columns + 4) + f"{R}\n"


def notice(text):
    return f"  \033[33m•{R} {text}\n"


def info(label, value):
    return f"  \033[2m{label.ljust(12)}{R} {value}\n"


CHECKING = "\n\033[96m正在检查版本...\033[0m\n"

def announcement(content):
    return (
        "\n\033[93m\033[1m╭" + "─" * 64 + "╮\033[0m\n"
        "\033[93m\033[1m│" + " " * 22 + "平 台 公 告" + " " * 31 + "│\033[0m\n"
        "\033[93m\033[1m╰" + "─" * 64 + "╯\033[0m\n"
        f"\n\033[96m\033[1m{content}\033[0m\n"
        "\n\033[96m" + "─" * 66 + "\033[0m\n"
        "\n\033[92m按任意键继续...\033[0m\n"
    )


ANNOUNCEMENT = announcement("欢迎使用 Orvanto 服务器一键安装工具。\n"
                            "安装完成后请妥善保管连接密钥，并在防火墙中放行 21114-21119 端口。")

LICENSE = (
    "\033[34m╭" + "─" * 64 + f"╮{R}\n"
    "\033[34m│\033[1m" + " " * 17 + "Orvanto 服务端部署工具 v2.0.0" + " " * 18 + f"{R}\033[34m│{R}\n"
    "\033[34m│\033[2m" + " " * 21 + "安装前请阅读并确认协议" + " " * 21 + f"{R}\033[34m│{R}\n"
    "\033[34m╰" + "─" * 64 + f"╯{R}\n"
    + section("软件使用协议", 12)
    + notice("本软件仅供个人学习和研究使用，请勿用于商业用途。")
    + notice("本软件不对使用过程中因个人配置导致的问题负责。")
)
LICENSE_PROMPT = "\n请确认您是否同意以上协议？\n如果不同意请输入 n 退出安装\n(y: 同意, n: 不同意): "
INVALID = "\033[91m无效的选项，请重试\033[0m\n"

MENU = (
    "\n===========================================\n  网络环境配置:\n\n"
    "  1) 云服务器（自动获取公网IP）\n  2) 内网环境（手动配置内网IP）\n  3) 自定义域名或IP\n  q) 退出安装\n"
    "==========================================\n"
)
MENU_PROMPT = "\n请输入选项（1/2/3/q）: "
CONFIRM_PROMPT = "确认使用此配置？(y: 确认, n: 重新配置, q: 退出): "


def confirm_block(address):
    return f"\n当前设置:\n  • 服务器地址: {address}\n  • 安装目录: C:\\orvanto\n\n" + CONFIRM_PROMPT


def preset_rows(mode, address):
    return info("网络模式", mode) + info("服务器地址", address)


def checks():
    return step("检查运行进程") + step("检查端口")


NODE_LEAD = "\033[93m尝试从节点 [本地] 下载 (延迟: <T>)...\033[0m\n"
DOWNLOADED = "<PROGRESS>\n\n\033[92m下载完成\033[0m\n\033[92m从 [本地] 下载成功\033[0m\n"
NEXT_NODE = "切换到下一个节点...\n"


def failed_attempts(message, bar=False):
    """A node's three failed attempts, each shown with `message`, then the move to the next node."""
    failure = ("<PROGRESS>" if bar else "") + f"\033[91m下载失败: {message}\033[0m\n"
    return (NODE_LEAD + failure + "重试第 2/3 次...\n" + failure + "重试第 3/3 次...\n" + failure
            + NEXT_NODE)


def resumed_at(kept):
    """The line that says where a resumed transfer goes on, `kept` bytes in."""
    return f"从 {kept / 1048576:.1f}MB 处继续下载...\n"


def resumed_attempts(message, kept):
    """A node's three attempts cut short, the second and third going on from
    `kept[0]` and `kept[1]` bytes, then the move to the next node."""
    failure = f"<PROGRESS>\033[91m下载失败: {message}\033[0m\n"
    return (NODE_LEAD + failure + "重试第 2/3 次...\n" + resumed_at(kept[0]) + failure + "重试第 3/3 次...\n"
            + resumed_at(kept[1]) + failure + NEXT_NODE)


def download_step_start():
    return step_start("下载Orvanto") + "正在下载 Orvanto...\n正在选择离您最近的下载节点...\n"


def package_stage(address, desktop, key, attempts=NODE_LEAD + DOWNLOADED):
    return (
        section("安装进度", 8)
        + download_step_start() + attempts + step_done("下载Orvanto")
        + step("解压文件", "\033[93m正在解压文件...\033[0m\n\033[92mOrvanto 已成功安装到 C:\\orvanto\033[0m\n")
        + step("更新配置文件", f"\033[92m配置文件中的IP地址已更新为 {address}\033[0m\n")
        + step("设置环境变量")
        + step("创建桌面快捷方式")
        + step("生成连接密钥", "\033[92mdone! hbbs is stopped\033[0m\n")
        + step("保存安装信息", f"\n安装信息已保存到: {desktop}\\Orvanto安装信息.txt\n")
        + info("安装目录", "C:\\orvanto")
        + info("WebUI", f"http://{address}:21114/_admin")
        + info("默认账号", "admin")
        + info("默认密码", "Orvanto@2026")
        + info("公钥路径", "C:\\orvanto\\id_ed25519.pub")
        + info("公钥内容", key)
        + section("注意事项", 8)
        + notice("已创建控制器桌面快捷方式，请在桌面打开并启动服务。")
        + notice("云服务器请放行 TCP 21114-21119 和 UDP 21116。")
        + notice("客户端下载及使用文档：http://127.0.0.1:47180/docs")
        + section("安装完成", 8)
        + f"  \033[32m✓{R} Orvanto 服务端部署完成，耗时 <N>秒\n"
    )


# The line naming the run's log, as mask() leaves it.
LOG_LINE = "详细日志: <LOG>\n"


def failure(prefix, message):
    return f"\n{prefix}{message}\n" + LOG_LINE + KEY_WAIT


MASKS = [
    (re.compile(r"\033\[2m\((\d+(\.\d+)?(ns|µs|ms|s)|\d+m[\d.]+s)\)\033\[0m"), "\033[2m(<T>)\033[0m"),
    (re.compile(r"\(延迟: [^)]*\)"), "(延迟: <T>)"),
    (re.compile(r"(\r\033\[93m下载进度: [^\033]*\033\[0m)+"), "<PROGRESS>"),
    (re.compile(r"耗时 (\d+分)?\d+秒"), "耗时 <N>秒"),
    (re.compile(r"\[DEBUG\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - "), "[DEBUG] <TIME> - "),
    (re.compile(r"详细日志: C:\\ProgramData\\Orvanto\\logs\\orvanto-installer-\d{8}-\d{6}-\d+\.log\n"), "详细日志: <LOG>\n"),
]


def mask(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text
