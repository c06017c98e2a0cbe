"""Throwaway certificates for HTTPS tests, made with the openssl command.

make_test_certs(DIR) writes:
    ca.pem / ca.key                  a test CA; clients trust ca.pem
    server.pem / server.key          signed by the CA, for localhost and 127.0.0.1
    selfsigned.pem / selfsigned.key  same names, but signed by itself
    wronghost.pem / wronghost.key    signed by the CA, only for wrong-host.invalid
"""

import os
import secrets
import subprocess
import tempfile
from pathlib import Path

CERT_NAMES = ("server", "selfsigned", "wronghost")

_CONFIG = """
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = DNS:localhost,IP:127.0.0.1
[signed_leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost,IP:127.0.0.1
[wrong_leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:wrong-host.invalid
"""


def make_test_certs(out_dir, days=365):
    """Create the CA and the three server certificates in out_dir; return its Path."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    with tempfile.TemporaryDirectory() as tmp:
        cfg = os.path.join(tmp, "openssl.cnf")
        Path(cfg).write_text(_CONFIG)
        key = ["-newkey", "rsa:2048", "-nodes", "-sha256", "-config", cfg]

        def self_signed(name, subject, section):
            openssl("req", "-x509", *key, "-keyout", out / f"{name}.key", "-out", out / f"{name}.pem",
                    "-subj", subject, "-days", str(days), "-extensions", section)

        def ca_signed(name, subject, section):
            csr = os.path.join(tmp, f"{name}.csr")
            openssl("req", "-new", *key, "-keyout", out / f"{name}.key", "-out", csr, "-subj", subject)
            openssl("x509", "-req", "-in", csr, "-CA", out / "ca.pem", "-CAkey", out / "ca.key",
                    "-set_serial", str(secrets.randbits(63)), "-days", str(days), "-sha256",
                    "-extfile", cfg, "-extensions", section, "-out", out / f"{name}.pem")

        self_signed("ca", "/CN=Orvanto Test CA", "ca")
        self_signed("selfsigned", "/CN=localhost", "leaf")
        ca_signed("server", "/CN=localhost", "signed_leaf")
        ca_signed("wronghost", "/CN=wrong-host.invalid", "wrong_leaf")
    for name in ("ca", *CERT_NAMES):
        os.chmod(out / f"{name}.key", 0o600)
    return out


def have_test_certs(cert_dir):
    d = Path(cert_dir)
    return all((d / f"{n}.{ext}").is_file() for n in ("ca", *CERT_NAMES) for ext in ("pem", "key"))
