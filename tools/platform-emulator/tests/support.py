"""Starts a real emulator process for a test and talks to it over HTTP."""

import base64
import hashlib
import http.client
import importlib
import json
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(os.path.dirname(HERE), "platform_emulator.py")


def emulator_module(name):
    """One module of the emulator, for tests of that part in this process (no byte-code
    written beside the sources, as when it runs as a program)."""
    sys.dont_write_bytecode = True
    if os.path.dirname(PROGRAM) not in sys.path:
        sys.path.insert(0, os.path.dirname(PROGRAM))
    return importlib.import_module("emulator." + name)


class Reply:
    def __init__(self, status, headers, body, raw_headers=None):
        self.status = status
        self.headers = headers  # list of (name, value) as sent
        self.body = body
        self.raw_headers = raw_headers

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Emulator:
    def __init__(self, data_dir=None, tls=False, users=("alice:secret", "bob:secret"),
                 extra_args=(), stdin_text=None):
        self.own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="kv-emu-")
        self.tls = tls
        self.users = users
        self.extra_args = list(extra_args)
        self.stdin_text = stdin_text  # what the emulator reads on its standard input
        self.process = None

    def start(self):
        args = [sys.executable, PROGRAM, "--port", "0", "--data", self.data_dir]
        if self.tls:
            args.append("--tls")
        for user in self.users:
            args += ["--user", user]
        args += self.extra_args
        os.makedirs(self.data_dir, exist_ok=True)
        self.stderr = open(os.path.join(self.data_dir, "stderr.log"), "ab")
        self.process = subprocess.Popen(
            args, stdout=subprocess.PIPE, stderr=self.stderr,
            stdin=subprocess.DEVNULL if self.stdin_text is None else subprocess.PIPE)
        if self.stdin_text is not None:
            self.process.stdin.write(self.stdin_text.encode("utf-8"))
            self.process.stdin.close()
        info = {}
        while True:
            line = self.process.stdout.readline().decode("utf-8")
            if not line:
                raise RuntimeError("the emulator stopped before it was ready")
            if line.strip() == "ready":
                break
            key, sep, value = line.partition(": ")
            if sep:
                info[key.strip()] = value.strip()
        self.base_url = info["base_url"]
        self.control_token = info["control_token"]
        self.ca_file = info.get("ca_file")
        parsed = urllib.parse.urlsplit(self.base_url)
        self.port = parsed.port
        return self

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(10)
            self.process.stdout.close()
            self.stderr.close()
            self.process = None

    def cleanup(self):
        self.stop()
        if self.own_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)

    # ----- HTTP ------------------------------------------------------------------------

    def connection(self, timeout=30):
        if self.tls:
            context = ssl.create_default_context(cafile=self.ca_file)
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                               context=context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, token=None, conn=None,
                timeout=30):
        headers = dict(headers or {})
        if token:
            headers.setdefault("Authorization", "Bearer " + token)
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode("utf-8")
            headers.setdefault("Content-Type", "application/json; charset=utf-8")
        elif isinstance(body, str):
            body = body.encode("utf-8")
        own = conn is None
        conn = conn or self.connection(timeout)
        try:
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            data = response.read()
            return Reply(response.status, response.getheaders(), data)
        finally:
            if own:
                conn.close()

    def control(self, method, path, body=None):
        reply = self.request(method, "/_control/" + path.lstrip("/"), body,
                             {"X-Control-Token": self.control_token})
        return reply

    def as_user(self, login, method, path, body=None, headers=None):
        headers = dict(headers or {})
        headers["X-Control-Token"] = self.control_token
        return self.request(method, f"/_control/as/{login}{path}", body, headers)

    def sign_in(self, login="alice", password="secret"):
        reply = self.request("POST", "/api/auth", {"user": login, "password": password})
        assert reply.status == 200, reply.body
        return reply.json()["token"]

    def raw_exchange(self, data, read_timeout=5, half_close=False, hang_is_error=False):
        """Sends raw bytes and returns everything read until the server closes; with
        half_close the sending side ends after the data, so the server sees where it ends.
        A read time-out ends the answer, or with hang_is_error raises TimeoutError."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=read_timeout)
        try:
            try:
                sock.sendall(data)
                if half_close:
                    sock.shutdown(socket.SHUT_WR)
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused and closed before reading everything: the answer counts
            chunks = []
            while True:
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    if hang_is_error:
                        raise
                    break
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)
        finally:
            sock.close()


class EmulatorTest(unittest.TestCase):
    """One emulator per test class; `self.emu` and a signed-in `self.token` for alice."""

    emulator_args = ()
    tls = False

    @classmethod
    def setUpClass(cls):
        cls.emu = Emulator(tls=cls.tls, extra_args=cls.emulator_args).start()

    @classmethod
    def tearDownClass(cls):
        cls.emu.cleanup()

    def setUp(self):
        self.emu.control("DELETE", "faults")
        self.token = self.emu.sign_in("alice")

    def api(self, method, path, body=None, headers=None, token=None):
        return self.emu.request(method, path, body, headers, token or self.token)

    def private_root(self, token=None):
        return self.api("GET", "/api/account", token=token).json()["roots"][0]

    def make_folder(self, parent_id, name, token=None):
        reply = self.api("POST", "/api/folder", {"name": name, "parent_id": str(parent_id)},
                         token=token)
        assert reply.status in (200, 201), reply.body
        return reply.json()

    def make_file(self, parent_id, name, content, token=None):
        created = self.api("POST", "/api/file", {"name": name, "hash": md5(b""),
                                                 "parent_id": str(parent_id)}, token=token)
        assert created.status in (200, 201), created.body
        file_id = created.json()["id"]
        if content:
            reply = self.api("PUT", f"/api/file/{file_id}/upload", content, token=token)
            assert reply.status == 200, reply.body
            return reply.json()
        return created.json()


STATUS_LINE = re.compile(rb"HTTP/1\.1 ([0-9]{3}) [^\r\n]*\r\n")
CONTENT_LENGTH = re.compile(rb"\r\nContent-Length: ([0-9]+)\r\n", re.IGNORECASE)


def statuses(answer):
    """The statuses of the replies in a raw answer, in order; unreadable bytes count as
    status 0. A reply to HEAD has no body although it gives a length, hence the look at
    both places a next reply can start."""
    found = []
    position = 0
    while position < len(answer):
        line = STATUS_LINE.match(answer, position)
        if not line:
            found.append(0)
            break
        found.append(int(line.group(1)))
        head_end = answer.find(b"\r\n\r\n", position)
        if head_end < 0:
            break
        body_start = head_end + 4
        length = CONTENT_LENGTH.search(answer, position, body_start)
        after_body = body_start + (int(length.group(1)) if length else 0)
        if after_body < len(answer) and not STATUS_LINE.match(answer, after_body) and \
                STATUS_LINE.match(answer, body_start):
            after_body = body_start
        position = after_body
    return found


def md5(data):
    return hashlib.md5(data).hexdigest()


def b64(data):
    return base64.b64encode(data).decode("ascii")


# ----- upload stream builders (the client's wire form) -------------------------------------

def header_new(parent_id, name, content_md5, size):
    raw = name.encode("utf-8")
    return (struct.pack(">BII", 0, parent_id & 0xFFFFFFFF, len(raw)) + raw
            + bytes.fromhex(content_md5) + struct.pack(">Q", size))


def header_version(file_id, content_md5, size):
    return struct.pack(">BI", 1, file_id & 0xFFFFFFFF) + bytes.fromhex(content_md5) + \
        struct.pack(">Q", size)


def copy_record(kind, number, position):
    return struct.pack(">BIQ", kind, number, position)


def add_record(position, data):
    return struct.pack(">BQI", 0, position, len(data)) + data


END = b"\xff"
