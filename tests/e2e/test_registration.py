"""An installation as a Windows product, by the real exe under Wine, whose
registry and file copies are real: the Apps & Features entry in the 64-bit
view, the installer's kept copy that the entry's uninstall commands run, the
firewall step on request and the log where a deployment tool asks."""

import re
import subprocess

from test_install import PUBLIC_IP, assert_installed
from transcript import LOG_LINE, mask
from wine_harness import wine_environment

ENTRY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Orvanto"
KEPT = "C:\\ProgramData\\Orvanto\\orvanto-installer.exe"


def registry_key(machine, tmp_path):
    """The key's values as the registry keeps them in the 64-bit view, read
    through Wine's own reg.exe: name to (type, value); None without the key."""
    source = machine.c / "setup" / "entry.reg"
    for _ in range(3):
        source.unlink(missing_ok=True)
        # Wine's own environment: the harness's would remove the data folder.
        done = subprocess.run(["wine", "reg", "export", ENTRY, "C:\\setup\\entry.reg", "/y", "/reg:64"],
                              capture_output=True, env=wine_environment(machine.prefix), timeout=60)
        if done.returncode == 0 and source.exists():
            break
        if b"Unable to find the specified registry key" in done.stdout + done.stderr:
            return None
    else:
        raise AssertionError(f"reg export failed: {done.returncode} {done.stdout!r} {done.stderr[-2000:]!r}")
    text = source.read_bytes().decode("utf-16")
    source.unlink()
    values = {}
    for name, kind, value in re.findall(r'^"([^"]+)"=(dword:|")?(.*?)"?\r?$', text, re.M):
        values[name] = ("dword", int(value, 16)) if kind == "dword:" else ("sz", value.replace("\\\\", "\\"))
    return values


def forget_entry(machine):
    subprocess.run(["wine", "reg", "delete", ENTRY, "/f", "/reg:64"], capture_output=True,
                   env=wine_environment(machine.prefix), timeout=60)


def test_an_installation_is_listed_and_its_quiet_uninstall_removes_it(machine, publisher, tmp_path):
    forget_entry(machine)
    # The kept copy lives in the data folder, which the harness would remove
    # before each start.
    machine.keep_data_folder = True
    (machine.desktop / "notes.txt").write_text("mine")
    run = machine.run("-y", "-c")
    assert run.status == 0, run.out
    assert "无法在“应用和功能”中登记" not in run.out
    assert_installed(machine, PUBLIC_IP)

    entry = registry_key(machine, tmp_path)
    assert entry is not None
    size = sum(p.stat().st_size for p in machine.install_dir.rglob("*") if p.is_file())
    date = entry["InstallDate"][1]
    assert re.fullmatch(r"20\d{6}", date), date
    assert entry == {
        "DisplayName": ("sz", "Orvanto 服务端"),
        "DisplayVersion": ("sz", "2.0.0"),
        "Publisher": ("sz", "Orvanto"),
        "InstallLocation": ("sz", "C:\\orvanto"),
        "DisplayIcon": ("sz", "C:\\orvanto\\control.exe,0"),
        "URLInfoAbout": ("sz", "http://127.0.0.1:47180/docs"),
        "UninstallString": ("sz", f'\\"{KEPT}\\" -uninstall'),
        "QuietUninstallString": ("sz", f'\\"{KEPT}\\" -y -uninstall'),
        "InstallDate": ("sz", date),
        "EstimatedSize": ("dword", (size + 1023) // 1024),
        "NoModify": ("dword", 1),
        "NoRepair": ("dword", 1),
    }
    kept = machine.c / "ProgramData" / "Orvanto" / "orvanto-installer.exe"
    assert kept.read_bytes() == (machine.c / "setup" / "orvanto-installer.exe").read_bytes()

    # The deployment tool runs the quiet uninstall command as written: the
    # quoted program, then its switches. The kept copy lives in the data
    # folder, which the harness keeps for this run.
    command = entry["QuietUninstallString"][1].replace('\\"', '"')
    program, switches = re.fullmatch(r'"([^"]+)" (.*)', command).groups()
    done = subprocess.run(["wine", program, *switches.split()], capture_output=True, env=machine.environment(),
                          timeout=150)
    out = done.stdout.decode("utf-8")
    assert done.returncode == 0, out
    assert "Orvanto 卸载完成！" in out
    assert not machine.install_dir.exists()
    assert [p.name for p in machine.desktop.iterdir()] == ["notes.txt"]
    assert registry_key(machine, tmp_path) is None
    # The uninstall ran from the copy, which stays beside the logs.
    assert kept.exists()


def test_the_log_goes_where_the_deployment_tool_says(machine, publisher):
    (machine.c / "deploy").mkdir(exist_ok=True)
    (machine.c / "deploy" / "orvanto.log").write_text("an earlier run's")
    run = machine.run("-y", "-c", "-log", "C:\\deploy\\orvanto.log")
    assert run.status == 0, run.out
    assert run.out.endswith("详细日志: C:\\deploy\\orvanto.log\n"), run.out
    data = (machine.c / "deploy" / "orvanto.log").read_bytes()
    assert data.startswith(b"\xef\xbb\xbf") and "Orvanto 服务端部署完成".encode() in data
    assert b"an earlier run's" not in data
    assert not (machine.c / "ProgramData" / "Orvanto" / "logs").exists()

    requests = [len(publisher.requests(target)) for target in ("api",)]
    run = machine.run("-y", "-c", "-log", "C:\\nowhere\\orvanto.log")
    assert run.status == 1
    assert re.fullmatch(r"\033\[91m无法创建运行日志 C:\\nowhere\\orvanto\.log: .+\033\[0m\n", run.out), run.out
    # Nothing else was done: not even the version asked.
    assert [len(publisher.requests(target)) for target in ("api",)] == requests


def test_the_firewall_step_adds_the_rules_or_says_why_not(machine, publisher, tmp_path):
    forget_entry(machine)
    run = machine.run("-y", "-c", "-firewall")
    assert_installed(machine, PUBLIC_IP)
    assert registry_key(machine, tmp_path) is not None
    out = mask(run.out)
    if run.status == 0:
        # The rules were read back from the firewall before being claimed.
        assert ("已在防火墙中放行: Orvanto TCP 21114-21119\n已在防火墙中放行: Orvanto UDP 21116\n" in out), out
    else:
        assert run.status == 1
        assert "已在防火墙中放行" not in out
        failed = re.search(r"配置防火墙 失败: (.+)\n", out)
        assert failed, out
        assert out.endswith(f"\n安装过程出错: {failed.group(1)}\n" + LOG_LINE), out
