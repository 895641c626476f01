"""The TLS certificate of the emulator, made with the openssl command line into DATA/tls."""

import os
import ssl
import subprocess


def ensure_certificate(data_dir):
    """(certificate path, key path); a new self-signed pair when none is there yet."""
    folder = os.path.join(data_dir, "tls")
    os.makedirs(folder, exist_ok=True)
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    if not (os.path.isfile(cert) and os.path.isfile(key)):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-days", "825",
             "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost",
             "-keyout", key, "-out", cert],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.chmod(key, 0o600)
    return cert, key


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    # HTTP/1.1 only: HTTP/2 would lower-case the header names the client reads.
    context.set_alpn_protocols(["http/1.1"])
    return context
