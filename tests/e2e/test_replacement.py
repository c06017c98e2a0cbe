"""A server keeps its identity, by the real exe under Wine: a reinstallation
that fails gives the old installation back, one cut short is put back by
the next run, and an upgrade replaces the programs alone."""

import time

from test_install import PUBLIC_IP, assert_installed, installed_key
from test_real_links import LiveRun
from test_registration import registry_key

PUT_BACK = "\033[93m重装未完成，已恢复原有安装\033[0m\n"


def snapshot(machine):
    """Every file of the installation and the desktop, with its bytes."""
    files = {}
    for root in (machine.install_dir, machine.desktop):
        for path in sorted(root.rglob("*")):
            files[str(path)] = path.read_bytes() if path.is_file() else None
    return files


def nodes_fail(publisher):
    for index in (0, 1):
        publisher.set_rules("node", [{"method": "GET", "status": 500}], index=index)


def test_a_reinstallation_whose_package_cannot_be_had_gives_the_old_one_back(machine, publisher, tmp_path):
    assert machine.run("-y", "-c").status == 0
    before, key, entry = snapshot(machine), installed_key(machine), registry_key(machine, tmp_path)
    nodes_fail(publisher)
    run = machine.run("-y", "-reinstall", "-l")
    assert run.status == 1, run.out
    assert PUT_BACK + "\n重装过程出错: " in run.out, run.out
    assert snapshot(machine) == before
    assert installed_key(machine) == key
    assert registry_key(machine, tmp_path) == entry
    assert not (machine.c / "orvanto.previous").exists()
    assert_installed(machine, PUBLIC_IP)


def test_a_reinstallation_cut_short_is_put_back_by_the_next_run_once(machine, publisher, tmp_path):
    assert machine.run("-y", "-c").status == 0
    before, key = snapshot(machine), installed_key(machine)
    # The download stalls; the run is killed there, the old installation set aside.
    publisher.set_rules("node", [{"method": "GET", "stall_after_headers": 120}], index=0)
    publisher.set_rules("node", [{"method": "GET", "stall_after_headers": 120}], index=1)
    live = LiveRun(machine, tmp_path / "cut", "-y", "-reinstall", "-c")
    try:
        live.wait_for("尝试从节点")
        time.sleep(0.5)
    finally:
        live.process.kill()
        live.process.wait(timeout=30)
    assert (machine.c / "orvanto.previous").exists()
    assert not (machine.desktop / "Orvanto安装信息.txt").exists()

    publisher.set_rules("node", [], index=0)
    publisher.set_rules("node", [], index=1)
    run = machine.run("-uninstall", stdin="n\n")
    assert run.status == 0, run.out
    assert run.out.startswith(PUT_BACK), run.out
    assert snapshot(machine) == before and installed_key(machine) == key
    again = machine.run("-uninstall", stdin="n\n")
    assert "重装未完成" not in again.out


def test_an_upgrade_keeps_the_key_configuration_and_data(machine, publisher, tmp_path):
    assert machine.run("-y", "-c").status == 0
    key = installed_key(machine)
    (machine.install_dir / "db_v2.sqlite3").write_bytes(b"the server's data")
    config = machine.install_dir / "api" / "conf" / "config.yaml"
    config.write_text(config.read_text() + "# changed by the administrator\n")
    changed = config.read_bytes()

    run = machine.run("-y", "-upgrade")
    assert run.status == 0, run.out
    assert "Orvanto 服务端升级完成，耗时 " in run.out
    assert installed_key(machine) == key
    assert (machine.install_dir / "id_ed25519").exists()
    assert config.read_bytes() == changed
    assert (machine.install_dir / "db_v2.sqlite3").read_bytes() == b"the server's data"
    for program in ("hbbs.exe", "hbbr.exe", "control.exe"):
        assert (machine.install_dir / program).read_bytes() == (machine.build / "test_bundle" / program).read_bytes()
    record = (machine.desktop / "Orvanto安装信息.txt").read_text("utf-8")
    assert key in record and f"http://{PUBLIC_IP}:21114/_admin" in record
    assert not (machine.c / "orvanto.previous").exists() and not (machine.c / "orvanto.upgrade").exists()
    assert registry_key(machine, tmp_path)["DisplayVersion"] == ("sz", "2.0.0")


def test_an_upgrade_that_cannot_have_its_package_changes_nothing(machine, publisher):
    assert machine.run("-y", "-c").status == 0
    before = snapshot(machine)
    nodes_fail(publisher)
    run = machine.run("-y", "-upgrade")
    assert run.status == 1, run.out
    assert "\n升级过程出错: " in run.out
    assert snapshot(machine) == before
    assert not (machine.c / "orvanto.upgrade").exists()


def test_an_upgrade_is_refused_an_address_and_needs_an_installation(machine, publisher):
    run = machine.run("-y", "-upgrade", "-c")
    assert (run.status, run.out) == (1, "\033[91m--upgrade 保留原有服务器地址，不能与 --cloud/-c、--lan/-l 或 "
                                        "--domain/-d 同用\033[0m\n")
    assert publisher.requests("api") == []
    run = machine.run("-y", "-upgrade")
    assert run.status == 1
    assert "\n升级过程出错: 未找到已安装的 Orvanto（C:\\orvanto\\hbbs.exe），请直接安装\n" in run.out, run.out
    assert publisher.requests("node", 0) == [] == publisher.requests("node", 1)
