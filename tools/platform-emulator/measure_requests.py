#!/usr/bin/env python3
"""The emulator's own CPU per request under the requests a device makes per small file:
pre-check, block upload, event read, file read and download, from a few connections at once,
on a platform that already holds many files (so that saving the state costs what it does in
the benchmarks). Not part of the test suite.

    python3 tools/platform-emulator/measure_requests.py [--files 2000] [--seeded 10000]
                                                        [--connections 2]
"""

import argparse
import hashlib
import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "tests"))

from support import END, Emulator, add_record, header_new  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as handle:
        fields = handle.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def send_files(emu, token, folder_id, first, count, counter):
    conn = emu.connection()
    for i in range(first, first + count):
        content = hashlib.sha256(str(i).encode()).digest() * (1 + i % 300)
        digest = hashlib.md5(content).hexdigest()
        name = f"f-{i}.bin"
        check = emu.request("POST", "/api/sync/check",
                            {"task": f"t-{i}", "name": name, "md5": digest,
                             "size": len(content), "parentFolder": str(folder_id)},
                            token=token, conn=conn)
        assert check.status == 404, check.body
        stream = header_new(folder_id, name, digest, len(content)) + \
            add_record(0, content) + END
        reply = emu.request("PUT", f"/api/sync/upload/t-{i}", stream,
                            {"Content-Type": "application/octet-stream"}, token=token, conn=conn)
        assert reply.status in (200, 201), reply.body
        file_id = reply.json()["file"]["id"]
        counter.append(2)
        read = emu.request("GET", f"/api/file/{file_id}", token=token, conn=conn)
        down = emu.request("GET", f"/api/file/{file_id}/download", token=token, conn=conn)
        assert read.status == 200 and down.body == content
        counter.append(2)
    conn.close()


def read_events(emu, token, stop, counter):
    conn = emu.connection()
    position = emu.request("GET", "/api/sync", token=token, conn=conn).json()["latest"] + 1
    while not stop.is_set():
        reply = emu.request("GET", f"/api/sync/event/{position}/non-blocking", token=token,
                            conn=conn)
        counter.append(1)
        if reply.status == 200:
            body = reply.json()
            if body["events"]:
                position = body.get("resume", int(body["events"][-1]["id"]) + 1)
        time.sleep(0.01)
    conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--seeded", type=int, default=10000)
    parser.add_argument("--connections", type=int, default=2)
    options = parser.parse_args()
    emu = Emulator().start()
    try:
        token = emu.sign_in("alice")
        root = emu.request("GET", "/api/account", token=token).json()["roots"][0]
        if options.seeded:
            seeded = emu.control("POST", "tree", {"owner": "alice", "fanout": [options.seeded // 100],
                                                  "files": 100, "content": "x"})
            assert seeded.status in (200, 201), seeded.body
        folder = emu.request("POST", "/api/folder", {"name": "bench", "parent_id": str(root)},
                             token=token).json()
        counter = []
        stop = threading.Event()
        events = threading.Thread(target=read_events, args=(emu, token, stop, counter))
        share = options.files // options.connections
        senders = [threading.Thread(target=send_files,
                                    args=(emu, token, folder["id"], k * share, share, counter))
                   for k in range(options.connections)]
        pid = emu.process.pid
        before = cpu_seconds(pid)
        started = time.monotonic()
        events.start()
        for thread in senders:
            thread.start()
        for thread in senders:
            thread.join()
        stop.set()
        events.join()
        seconds = time.monotonic() - started
        time.sleep(1)  # the last state save
        cpu = cpu_seconds(pid) - before
        requests = sum(counter)
        print(json.dumps({"files": share * options.connections, "seeded": options.seeded,
                          "requests": requests, "seconds": round(seconds, 2),
                          "cpu_seconds": round(cpu, 2),
                          "cpu_ms_per_request": round(1000 * cpu / requests, 3),
                          "requests_per_second": round(requests / seconds, 1)}))
    finally:
        emu.cleanup()


if __name__ == "__main__":
    main()
