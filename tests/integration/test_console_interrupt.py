"""Interrupting a program under Wine the way a console does: the handler that
a program registers through Win32Console runs to its end, and the process
then ends with STATUS_CONTROL_C_EXIT, as Windows ends an interrupted program;
at the run's closing wait an interruption ends the wait as a key would and
the program's own exit status stands.

tools/console_interrupt sends the event (making a console first: Wine gives
none to a program whose streams are files); tools/process_probe's
"interruptible" and "closing-wait" modes are the program interrupted."""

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


def interrupt(tools, prefix, scratch, event, *probe_args, delay_ms=1500):
    """Runs the probe under console_interrupt; its stdout and the sender's
    report (stderr). Files, not pipes: a helper process that Wine starts may
    hold a pipe open long after the program ends."""
    sender, probe = tools
    out_path, err_path = scratch / "stdout", scratch / "stderr"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        subprocess.run(["wine", str(sender), event, str(delay_ms), windows_path(probe),
                        *(probe_args or ("interruptible",))],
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


@pytest.mark.parametrize("status", [0, 1])
def test_an_interruption_at_the_closing_wait_ends_the_wait_and_keeps_the_status(tools, wine_prefix, tmp_path,
                                                                                   status):
    # The wait reads the console, so only the event can end it; it has had
    # time to begin (the command interpreter starts in well under a second).
    out, report = interrupt(tools, wine_prefix, tmp_path, "ctrl-c", "closing-wait", str(status), delay_ms=3000)
    assert report == f"sent\nexit status 0x{status:08X}\n"
    # No clean-up ran: the handler is set, but the outcome was settled.
    assert out == "ready\nwait ended\n"
