#!/usr/bin/env python3
"""Loopback throughput of the emulator with curl: one block upload and one ranged download
of the same file (1 GiB by default). Not part of the test suite: it needs a few GiB of disk.

    python3 tools/platform-emulator/measure_throughput.py [--size-mib 1024] [--tls]
"""

import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "tests"))

from support import Emulator  # noqa: E402

RECORD = 10 << 20  # the client cuts add records at 10 MiB


def write_content(path, size):
    """Pseudo-random content (a random 16 MiB pattern, shifted per piece) and its MD5."""
    pattern = os.urandom(16 << 20)
    digest = hashlib.md5()
    written = 0
    piece = 0
    with open(path, "wb") as handle:
        while written < size:
            shift = (piece * 7919) % len(pattern)
            data = (pattern[shift:] + pattern[:shift])[:size - written]
            handle.write(data)
            digest.update(data)
            written += len(data)
            piece += 1
    return digest.hexdigest()


def write_stream(stream_path, content_path, size, md5, name):
    raw = name.encode("utf-8")
    with open(stream_path, "wb") as out, open(content_path, "rb") as source:
        out.write(struct.pack(">BII", 0, 0, len(raw)) + raw + bytes.fromhex(md5)
                  + struct.pack(">Q", size))
        position = 0
        while position < size:
            data = source.read(min(RECORD, size - position))
            out.write(struct.pack(">BQI", 0, position, len(data)))
            out.write(data)
            position += len(data)
        out.write(b"\xff")


def curl(args, emulator):
    command = ["curl", "-sS", "--http1.1", "-o", "/dev/null", "-w",
               "%{http_code} %{size_upload} %{size_download} %{time_total}"]
    if emulator.tls:
        command += ["--cacert", emulator.ca_file]
    result = subprocess.run(command + args, capture_output=True, text=True, check=True)
    status, up, down, seconds = result.stdout.split()
    return int(status), float(up), float(down), float(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--tls", action="store_true")
    options = parser.parse_args()
    size = options.size_mib << 20
    work = tempfile.mkdtemp(prefix="kv-emu-throughput-")
    emulator = Emulator(data_dir=os.path.join(work, "data"), tls=options.tls,
                        users=("bench:bench",))
    try:
        content = os.path.join(work, "content.bin")
        stream = os.path.join(work, "stream.bin")
        md5 = write_content(content, size)
        write_stream(stream, content, size, md5, "big.bin")
        os.unlink(content)
        emulator.start()
        token = emulator.sign_in("bench", "bench")
        check = emulator.request("POST", "/api/sync/check", {
            "md5": md5, "task": "t" * 32, "parentFolder": "0", "name": "big.bin",
            "size": str(size)}, token=token)
        assert check.status == 404, check.body

        status, sent, _, seconds = curl([
            "-X", "PUT", "-T", stream, "-H", "Token: " + token,
            "-H", "Content-Type: application/octet-stream", "-H", "Expect:",
            emulator.base_url + "/api/sync/upload/" + "t" * 32], emulator)
        assert status == 200, status
        print(f"block upload   : {sent / 1e6:9.1f} MB in {seconds:6.2f} s = "
              f"{sent / seconds / 1e6:7.1f} MB/s")
        os.unlink(stream)

        roots = emulator.request("GET", "/api/account", token=token).json()["roots"]
        listing = emulator.request("GET", f"/api/folder/{roots[0]}?depth=0",
                                   token=token).json()
        file_id = [f for f in listing["content"]["files"] if f["name"] == "big.bin"][0]["id"]
        status, _, received, seconds = curl([
            "-H", "Authorization: Bearer " + token, "-H", f"Range: bytes=0-{size - 1}",
            f"{emulator.base_url}/api/file/{file_id}/download"], emulator)
        assert status == 206 and int(received) == size, (status, received)
        print(f"ranged download: {received / 1e6:9.1f} MB in {seconds:6.2f} s = "
              f"{received / seconds / 1e6:7.1f} MB/s")
        print(json.dumps({"tls": options.tls, "size": size}))
    finally:
        emulator.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
