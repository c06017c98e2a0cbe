"""Interrupting a program under Wine the way a console does: the handler that
a program registers through Win32Console runs to its end, and the process
then ends with STATUS_CONTROL_C_EXIT, as Windows ends an interrupted program.

tools/console_interrupt sends the event (making a console first: Wine gives
none to a program whose streams are files); tools/process_probe's
"interruptible" mode is the program interrupted."""

import subprocess

import pytest

from wine_harness import build_dir, wine_environment, windows_path

STATUS_CONTROL_C_EXIT = "0xC000013A"


@pytest.fixture(scope="module")
def tools():
    path = build_dir()
    wanted = [path / "console_interrupt.exe", path / "process_probe.exe"]
    missing = [str(exe) for exe in wanted if not exe.is_file()]
    if missing:
        pytest.fail(f"not built: {', '.join(missing)}; build the targets console_interrupt and process_probe")
    return wanted


def interrupt(tools, prefix, scratch, event):
    """Runs the probe under console_interrupt; its stdout and the sender's
    report (stderr). Files, not pipes: a helper process that Wine starts may
    hold a pipe open long after the program ends."""
    sender, probe = tools
    out_path, err_path = scratch / "stdout", scratch / "stderr"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        subprocess.run(["wine", str(sender), event, "1500", windows_path(probe), "interruptible"],
                       env=wine_environment(prefix), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                       timeout=60, check=True)
    return out_path.read_text(), err_path.read_text()


@pytest.mark.parametrize("event", ["ctrl-c", "ctrl-break"])
def test_an_interrupted_program_cleans_up_then_ends_as_interrupted(tools, wine_prefix, tmp_path, event):
    out, report = interrupt(tools, wine_prefix, tmp_path, event)
    if event == "ctrl-break" and report.startswith("not sent: "):
        # Wine 8 sends Ctrl+C only; Windows sends both.
        pytest.skip(f"Wine cannot send Ctrl+Break: {report.splitlines()[0]}")
    assert report == f"sent\nexit status {STATUS_CONTROL_C_EXIT}\n"
    # The clean-up's last line shows that the process waited for the handler.
    assert out == "ready\ninterrupted\ncleaned up\n"
