"""scripts/winget-manifest on a small stand-in for the release exe: the three
files of a multi-file manifest, read back as YAML, and the values it refuses
before a release is built."""

import hashlib
import re
import subprocess
from pathlib import Path

import pytest
import yaml

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "winget-manifest"
RELEASE_URL = "https://dl.orvanto-release-test.invalid/installer"
IDENTIFIER = "Orvanto.OrvantoServer"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"^project\(orvanto-installer VERSION (\S+?)[ )]", text, re.MULTILINE).group(1)


def write(*args):
    return subprocess.run([str(SCRIPT), *args], capture_output=True, text=True, timeout=60)


@pytest.fixture
def exe(tmp_path):
    path = tmp_path / "orvanto-installer.exe"
    # Bytes of every value, as an exe holds, in place of a 4-minute build.
    path.write_bytes(b"MZ" + bytes(range(256)) * 300)
    return path


def read_manifests(out):
    """File name -> (parsed YAML, first line)."""
    read = {}
    for path in sorted(out.iterdir()):
        raw = path.read_bytes()
        assert not raw.startswith(b"\xef\xbb\xbf"), path.name
        assert b"\r" not in raw, path.name
        text = raw.decode("utf-8")
        read[path.name] = (yaml.safe_load(text), text.splitlines()[0])
    return read


def test_the_three_manifests_of_the_release(exe, tmp_path):
    out = tmp_path / "winget"
    done = write("--release-url", RELEASE_URL + "/", "--exe", str(exe), "--out", str(out))
    assert done.returncode == 0, done.stderr
    version = project_version()
    digest = hashlib.sha256(exe.read_bytes()).hexdigest().upper()
    identity = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}
    manifest_version = "1.12.0"
    expected = {
        f"{IDENTIFIER}.yaml": {
            **identity,
            "DefaultLocale": "zh-CN",
            "ManifestType": "version",
            "ManifestVersion": manifest_version,
        },
        f"{IDENTIFIER}.locale.zh-CN.yaml": {
            **identity,
            "PackageLocale": "zh-CN",
            "Publisher": "Orvanto",
            "PackageName": "Orvanto 服务端",
            "License": "Proprietary",
            "ShortDescription": "Orvanto 服务端的安装程序：检查本机，下载、校验并部署服务端，也可重装或卸载。",
            "ManifestType": "defaultLocale",
            "ManifestVersion": manifest_version,
        },
        f"{IDENTIFIER}.installer.yaml": {
            **identity,
            "InstallerType": "exe",
            "Scope": "machine",
            "InstallModes": ["interactive", "silent", "silentWithProgress"],
            "InstallerSwitches": {"Silent": "-y -c", "SilentWithProgress": "-y -c", "Log": '-log "<LOGPATH>"'},
            "ExpectedReturnCodes": [{"InstallerReturnCode": 1618, "ReturnResponse": "installInProgress"}],
            "UpgradeBehavior": "install",
            "ElevationRequirement": "elevationRequired",
            "AppsAndFeaturesEntries": [
                {
                    "DisplayName": "Orvanto 服务端",
                    "Publisher": "Orvanto",
                    "DisplayVersion": version,
                    "ProductCode": "Orvanto",
                }
            ],
            "Installers": [
                {
                    "Architecture": "x64",
                    "InstallerUrl": f"{RELEASE_URL}/{version}/orvanto-installer.exe",
                    "InstallerSha256": digest,
                }
            ],
            "ManifestType": "installer",
            "ManifestVersion": manifest_version,
        },
    }
    read = read_manifests(out)
    assert {name: parsed for name, (parsed, _) in read.items()} == expected
    for name, (parsed, first_line) in read.items():
        schema = f"https://aka.ms/winget-manifest.{parsed['ManifestType']}.{manifest_version}.schema.json"
        assert first_line == f"# yaml-language-server: $schema={schema}", name


# Each value read back exactly as given: a version YAML would take for a
# number, a quote and a '#' in the address.
@pytest.mark.parametrize(
    "version, release_url",
    [
        ("2.10", RELEASE_URL),
        ("2.0.0-rc.1", "https://dl.orvanto-release-test.invalid/it's/#installer"),
    ],
)
def test_values_are_read_back_as_given(exe, tmp_path, version, release_url):
    out = tmp_path / "winget"
    done = write("--release-url", release_url, "--version", version, "--exe", str(exe), "--out", str(out))
    assert done.returncode == 0, done.stderr
    read = read_manifests(out)
    installer = read[f"{IDENTIFIER}.installer.yaml"][0]
    assert installer["Installers"][0]["InstallerUrl"] == f"{release_url}/{version}/orvanto-installer.exe"
    assert installer["AppsAndFeaturesEntries"][0]["DisplayVersion"] == version
    assert {parsed["PackageVersion"] for parsed, _ in read.values()} == {version}


# What winget or a release cannot take is refused with the reason, by --check
# (before a release builds) and by the writing alike, and nothing is written.
@pytest.mark.parametrize(
    "release_url, version, reason",
    [
        ("http://dl.orvanto-release-test.invalid/installer", "2.0.0", "must be an https:// address"),
        ("https://dl.orvanto-release-test.invalid/my installer", "2.0.0", "must be an https:// address"),
        ("https:///installer", "2.0.0", "must be an https:// address"),
        ("https://dl.orvanto.example/installer", "2.0.0", "placeholder or loopback"),
        ("https://127.0.0.1:8443/installer", "2.0.0", "placeholder or loopback"),
        ("https://localhost/installer", "2.0.0", "placeholder or loopback"),
        (RELEASE_URL, "2.0/0", "not a winget package version"),
        (RELEASE_URL, "2.0:0", "not a winget package version"),
        (RELEASE_URL, "", "not a winget package version"),
    ],
)
def test_refused_values(exe, tmp_path, release_url, version, reason):
    out = tmp_path / "winget"
    for extra in (["--check"], ["--exe", str(exe), "--out", str(out)]):
        done = write("--release-url", release_url, "--version", version, *extra)
        assert done.returncode == 2, extra
        assert reason in done.stderr, extra
    assert not out.exists()


def test_check_alone_writes_nothing_and_a_missing_exe_is_an_error(tmp_path):
    out = tmp_path / "winget"
    assert write("--release-url", RELEASE_URL, "--check").returncode == 0
    done = write("--release-url", RELEASE_URL, "--exe", str(tmp_path / "missing.exe"), "--out", str(out))
    assert done.returncode == 1
    assert f"cannot read {tmp_path / 'missing.exe'}" in done.stderr
    assert not out.exists()
