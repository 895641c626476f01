"""The pre-check states, the streamed upload with copy and add records, partial
sessions after a cut-off PUT, resume, abort, and ids above 2^32 in the 32-bit header."""

import hashlib
import os
import socket
import time
import unittest

from support import (END, EmulatorTest, add_record, copy_record, header_new, header_version,
                     md5)

BLOCK = 1 << 20
SUB = 1 << 16


class UploadTest(EmulatorTest):
    def setUp(self):
        super().setUp()
        self.folder = self.make_folder(self.private_root(), "H-" + self.id().rsplit(".", 1)[1])
        self.key = md5(self.id().encode())

    def check(self, name, content, key=None, parent=None, token=None):
        return self.api("POST", "/api/sync/check", {
            "md5": md5(content), "task": key or self.key,
            "parentFolder": str(parent if parent is not None else self.folder["id"]),
            "name": name, "size": str(len(content))}, token=token)

    def session_files(self):
        """The files the emulator keeps for this test's upload session."""
        stem = hashlib.sha256(self.key.encode("utf-8")).hexdigest()
        folder = os.path.join(self.emu.data_dir, "uploads")
        return sorted(name for name in os.listdir(folder) if name.startswith(stem))

    def put(self, stream, key=None, token=None):
        return self.emu.request("PUT", f"/api/sync/upload/{key or self.key}", stream, {
            "Token": token or self.token, "Accept": "application/json",
            "Content-Type": "application/octet-stream"})

    def test_new_file_by_stream(self):
        content = os.urandom(BLOCK + 500)
        self.assertEqual(self.check("new.bin", content).status, 404)
        stream = (header_new(self.folder["id"], "new.bin", md5(content), len(content))
                  + add_record(0, content[:BLOCK]) + add_record(BLOCK, content[BLOCK:]) + END)
        reply = self.put(stream)
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(self.session_files(), [])
        record = reply.json()["file"]
        self.assertEqual((record["name"], record["hash"], record["size"]),
                         ("new.bin", md5(content), len(content)))
        download = self.api("GET", f"/api/file/{record['id']}/download")
        self.assertEqual(download.body, content)
        self.assertEqual(self.check("new.bin", content).status, 200)
        self.assertEqual(self.check("new.bin", content).json()["file"]["id"], record["id"])

    def test_new_version_from_copy_and_add_records(self):
        old = os.urandom(2 * BLOCK + 3000)
        record = self.make_file(self.folder["id"], "doc.bin", old)
        # New file: old block 1, then old sub-block 3 (of block 0), then new bytes.
        fresh = os.urandom(5000)
        new = old[BLOCK:2 * BLOCK] + old[3 * SUB:4 * SUB] + fresh
        state = self.check("doc.bin", new)
        self.assertEqual(state.status, 210)
        self.assertEqual(state.json()["hashes"],
                         [md5(old[i:i + BLOCK]) for i in range(0, len(old), BLOCK)])
        self.assertEqual(state.json()["file"]["id"], record["id"])
        stream = (header_version(record["id"], md5(new), len(new))
                  + copy_record(2, 1, 0) + copy_record(1, 3, BLOCK)
                  + add_record(BLOCK + SUB, fresh) + END)
        reply = self.put(stream)
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.json()["file"]["hash"], md5(new))
        self.assertEqual(reply.json()["file"]["id"], record["id"])
        self.assertEqual(self.api("GET", f"/api/file/{record['id']}/download").body, new)
        versions = self.api("GET", f"/api/file/{record['id']}/versions").json()
        self.assertEqual(versions[0]["hash"], md5(new))
        self.assertIn(md5(old), [v["hash"] for v in versions])

    def test_header_and_end_byte_only(self):
        record = self.make_file(self.folder["id"], "same-size.bin", b"A" * 10)
        reply = self.put(header_version(record["id"], md5(b""), 0) + END)
        self.assertEqual((reply.status, reply.json()["file"]["size"]), (200, 0))

    def test_md5_mismatch_is_refused_and_drops_the_session(self):
        content = b"hello"
        stream = header_new(self.folder["id"], "bad.txt", md5(b"other"), 5) + \
            add_record(0, content) + END
        reply = self.put(stream)
        self.assertEqual(reply.status, 400)
        self.assertEqual(reply.json(), {"error": "MD5_MISMATCH"})
        self.assertEqual(self.check("bad.txt", content).status, 404)

    def test_malformed_streams(self):
        record = self.make_file(self.folder["id"], "m.bin", b"x" * 100)
        cases = [
            (b"\x07garbage", 400),
            (header_version(record["id"], md5(b""), 10) + add_record(5, b"123456789") + END,
             400),
            (header_new(self.folder["id"], "n.bin", md5(b""), 0) + copy_record(2, 0, 0) + END,
             400),
            (header_version(record["id"], md5(b""), 100) + add_record(0, b"z") +
             copy_record(2, 0, 0) + END, 400),
            (header_version(987654321, md5(b""), 0) + END, 404),
            (header_new(self.folder["id"], "a/b", md5(b""), 0) + END, 422),
        ]
        for number, (stream, status) in enumerate(cases):
            with self.subTest(case=number):
                reply = self.put(stream, key=f"{self.key}-{number}")
                self.assertEqual(reply.status, status, reply.body)

    def test_cut_off_upload_becomes_a_partial_session_and_resumes(self):
        content = os.urandom(300000)
        stream = (header_new(self.folder["id"], "big.bin", md5(content), len(content))
                  + add_record(0, content[:200000]) + add_record(200000, content[200000:])
                  + END)
        self.emu.control("POST", "faults", {"method": "PUT", "path": "/api/sync/upload/.*",
                                            "cut_request": 150000, "times": 1})
        with self.assertRaises((ConnectionError, OSError)):
            self.put(stream)
        state = self.check("big.bin", content)
        self.assertEqual(state.status, 206)
        self.assertEqual(state.json(), {"task": {"length": 150000}})
        sessions = self.emu.control("GET", "sessions").json()
        self.assertEqual(sessions[self.key], 150000)
        stem = hashlib.sha256(self.key.encode("utf-8")).hexdigest()
        self.assertEqual(self.session_files(), [stem + ".build", stem + ".json"])
        reply = self.put(stream[150000:])
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(self.session_files(), [])
        self.assertEqual(reply.json()["file"]["hash"], md5(content))
        self.assertEqual(self.check("big.bin", content).status, 200)

    def test_peer_closing_mid_record_keeps_the_bytes(self):
        content = os.urandom(50000)
        stream = (header_new(self.folder["id"], "peer.bin", md5(content), len(content))
                  + add_record(0, content) + END)
        sent = 20000
        head = (f"PUT /api/sync/upload/{self.key} HTTP/1.1\r\nHost: x\r\nToken: {self.token}\r\n"
                f"Content-Type: application/octet-stream\r\nContent-Length: {len(stream)}\r\n"
                "\r\n").encode()
        sock = socket.create_connection(("127.0.0.1", self.emu.port))
        sock.sendall(head + stream[:sent])
        sock.close()
        deadline = time.monotonic() + 5
        while self.emu.control("GET", "sessions").json().get(self.key) != sent:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        state = self.check("peer.bin", content)
        self.assertEqual((state.status, state.json()), (206, {"task": {"length": sent}}))
        self.assertEqual(self.put(stream[sent:]).status, 200)

    def test_cut_before_any_byte_leaves_no_session(self):
        content = b"abc"
        stream = header_new(self.folder["id"], "zero.txt", md5(content), 3) + \
            add_record(0, content) + END
        self.emu.control("POST", "faults", {"method": "PUT", "path": "/api/sync/upload/.*",
                                            "cut_request": 0, "times": 1})
        with self.assertRaises((ConnectionError, OSError)):
            self.put(stream)
        self.assertEqual(self.check("zero.txt", content).status, 404)

    def test_abort_drops_the_session(self):
        content = os.urandom(1000)
        stream = header_new(self.folder["id"], "ab.bin", md5(content), 1000) + \
            add_record(0, content) + END
        self.emu.control("POST", "faults", {"method": "PUT", "path": "/api/sync/upload/.*",
                                            "cut_request": 500, "times": 1})
        with self.assertRaises((ConnectionError, OSError)):
            self.put(stream)
        self.assertEqual(self.check("ab.bin", content).status, 206)
        self.assertEqual(self.api("DELETE", f"/api/sync/upload/{self.key}").status, 204)
        self.assertEqual(self.check("ab.bin", content).status, 404)
        self.assertEqual(self.api("DELETE", f"/api/sync/upload/{self.key}").status, 204)

    def test_pre_check_refusals(self):
        content = b"data"
        record = self.make_file(self.folder["id"], "locked.txt", b"old")
        self.emu.as_user("bob", "PUT", f"/api/lock/{record['id']}")
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.check("x.txt", content, token=bob).status, 403)
        self.emu.control("PUT", "rights", {"folder": self.folder["id"], "login": "bob",
                                           "rights": {"all": True}})
        self.emu.as_user("bob", "PUT", f"/api/lock/{record['id']}")
        self.assertEqual(self.check("locked.txt", content).status, 423)
        self.assertEqual(self.check("bad:name", content).status, 422)
        self.emu.control("PUT", "folder-quota", {"folder": self.folder["id"], "quota": 5})
        self.assertEqual(self.check("huge.bin", b"x" * 100).status, 507)
        self.emu.control("PUT", "folder-quota", {"folder": self.folder["id"], "quota": None})
        self.assertEqual(self.check("x.txt", content, parent=987654321).status, 403)

    def test_upload_needs_a_token(self):
        reply = self.emu.request("PUT", f"/api/sync/upload/{self.key}", END,
                                 {"Content-Type": "application/octet-stream"})
        self.assertEqual(reply.status, 401)


class BigIdUploadTest(EmulatorTest):
    emulator_args = ("--id-base", str(2**32 + 7))

    def test_low_32_bits_in_the_header_find_the_object(self):
        folder = self.make_folder(self.private_root(), "Big")
        self.assertGreater(folder["id"], 2**32)
        key = "k" * 32
        content = b"first content"
        self.api("POST", "/api/sync/check", {"md5": md5(content), "task": key,
                                             "parentFolder": str(folder["id"]),
                                             "name": "f.txt", "size": str(len(content))})
        stream = header_new(folder["id"], "f.txt", md5(content), len(content)) + \
            add_record(0, content) + END
        reply = self.emu.request("PUT", f"/api/sync/upload/{key}", stream, {"Token": self.token})
        self.assertEqual(reply.status, 200, reply.body)
        record = reply.json()["file"]
        self.assertGreater(record["id"], 2**32)
        self.assertEqual(record["parent_id"], folder["id"])
        new = b"second content!"
        stream = header_version(record["id"], md5(new), len(new)) + add_record(0, new) + END
        reply = self.emu.request("PUT", "/api/sync/upload/" + "j" * 32, stream,
                                 {"Token": self.token})
        self.assertEqual((reply.status, reply.json()["file"]["id"]), (200, record["id"]))


if __name__ == "__main__":
    unittest.main()
