"""Block MD5s, sub-block signatures, single and multi-range downloads, the probe."""

import hashlib
import os
import struct
import unittest

from support import EmulatorTest, md5

BLOCK = 1 << 20
SUB = 1 << 16


def xor32(data):
    value = 0
    for word in struct.unpack(">8I", data[:32]):
        value ^= word
    return value


class BlockTest(EmulatorTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.content = os.urandom(2 * BLOCK + 3 * SUB + 100)

    def setUp(self):
        super().setUp()
        folder = self.make_folder(self.private_root(), "G-" + self.id().rsplit(".", 1)[1])
        self.folder = folder
        self.file = self.make_file(folder["id"], "data.bin", self.content)

    def test_block_md5s(self):
        reply = self.api("GET", f"/api/hash/{self.file['id']}")
        self.assertEqual(reply.status, 200)
        expected = [md5(self.content[i:i + BLOCK]) for i in range(0, len(self.content), BLOCK)]
        self.assertEqual(reply.json(), {"hashes": expected})
        empty = self.make_file(self.folder["id"], "empty", b"")
        self.assertEqual(self.api("GET", f"/api/hash/{empty['id']}").json(), {"hashes": []})
        self.assertEqual(self.api("GET", "/api/hash/987654321").status, 404)

    def test_a_version_reads_by_its_own_id(self):
        newer = b"the second version"
        self.assertEqual(self.api("PUT", f"/api/file/{self.file['id']}/upload", newer).status, 200)
        versions = self.api("GET", f"/api/file/{self.file['id']}/versions").json()
        self.assertEqual([v["hash"] for v in versions], [md5(newer), md5(self.content), md5(b"")])
        older = self.api("GET", f"/api/file/{versions[1]['id']}/download")
        self.assertEqual(older.status, 200)
        self.assertEqual(older.body, self.content)
        self.assertEqual(self.api("GET", f"/api/file/{versions[0]['id']}/download").body, newer)
        self.assertEqual(self.api("GET", f"/api/file/{self.file['id']}/download").body, newer)
        # Only the owner's readers reach a version, and a deleted file's versions are gone.
        other = self.emu.sign_in("bob")
        self.assertEqual(self.api("GET", f"/api/file/{versions[1]['id']}/download",
                                  token=other).status, 403)
        self.assertIn(self.api("DELETE", f"/api/file/{self.file['id']}").status, (200, 204))
        self.assertEqual(self.api("GET", f"/api/file/{versions[1]['id']}/download").status, 404)

    def test_sub_block_signatures_in_request_order(self):
        body = '{ "offsets": [2, 0] }'
        reply = self.api("POST", f"/api/hash/{self.file['id']}", body,
                         {"Content-Type": "application/json; charset=utf-8"})
        self.assertEqual(reply.status, 200)
        hashes = reply.json()["hashes"]
        self.assertEqual(len(hashes), 2)
        self.assertEqual(len(hashes[0]), 4)  # the last block: 3 full sub-blocks and a tail
        self.assertEqual(len(hashes[1]), 16)
        for block, entries in zip((2, 0), hashes):
            for j, entry in enumerate(entries):
                start = block * BLOCK + j * SUB
                piece = self.content[start:min(start + SUB, (block + 1) * BLOCK)]
                self.assertEqual(entry["md5"], md5(piece))
                self.assertEqual(entry["xor"], xor32(piece.ljust(32, b"\0")))
        self.assertEqual(self.api("POST", f"/api/hash/{self.file['id']}",
                                  '{"offsets": "x"}').status, 400)

    def test_xor_is_big_endian_word_xor(self):
        data = bytes(range(32)) + b"\0" * (SUB - 32)
        record = self.make_file(self.folder["id"], "pattern", data)
        entry = self.api("POST", f"/api/hash/{record['id']}", '{ "offsets": [0] }'
                         ).json()["hashes"][0][0]
        words = [int.from_bytes(bytes(range(i, i + 4)), "big") for i in range(0, 32, 4)]
        expected = 0
        for word in words:
            expected ^= word
        self.assertEqual(entry["xor"], expected)

    def test_single_range(self):
        reply = self.api("GET", f"/api/file/{self.file['id']}/download",
                         headers={"Range": "bytes=100-65635"})
        self.assertEqual(reply.status, 206)
        self.assertEqual(reply.body, self.content[100:65636])
        self.assertEqual(reply.header("Content-Length"), str(65536))
        self.assertEqual(reply.header("Content-Range"), f"bytes 100-65635/{len(self.content)}")

    def test_multi_range_exact_bytes(self):
        ranges = [(BLOCK, BLOCK + 9), (0, 4), (len(self.content) - 3, len(self.content) - 1)]
        header = "bytes=" + ",".join(f"{a}-{b}" for a, b in ranges)
        reply = self.api("GET", f"/api/file/{self.file['id']}/download",
                         headers={"Range": header})
        self.assertEqual(reply.status, 206)
        content_type = [v for k, v in reply.headers if k == "Content-Type"]
        self.assertEqual(len(content_type), 1)
        self.assertTrue(content_type[0].startswith("multipart/byteranges; boundary="))
        boundary = content_type[0].split("boundary=", 1)[1]
        self.assertNotIn('"', boundary)
        self.assertNotIn(";", boundary)
        expected = b""
        for a, b in ranges:
            expected += (f"\r\n--{boundary}\r\nContent-Type: application/octet-stream\r\n"
                         f"Content-Range: bytes {a}-{b}/{len(self.content)}\r\n\r\n"
                         ).encode() + self.content[a:b + 1]
        expected += f"\r\n--{boundary}--\r\n".encode()
        self.assertEqual(reply.body, expected)
        self.assertEqual(reply.header("Content-Length"), str(len(expected)))

    def test_range_edge_statuses(self):
        url = f"/api/file/{self.file['id']}/download"
        whole = self.api("GET", url)
        self.assertEqual((whole.status, hashlib.md5(whole.body).hexdigest()),
                         (200, md5(self.content)))
        tail = self.api("GET", url, headers={"Range": "bytes=-10"})
        self.assertEqual((tail.status, tail.body), (206, self.content[-10:]))
        beyond = self.api("GET", url, headers={"Range": f"bytes={len(self.content)}-"})
        self.assertEqual(beyond.status, 416)
        self.emu.control("PUT", "rights", {"folder": self.folder["id"], "login": "bob",
                                           "rights": {"can_read": True}})
        bob = self.emu.sign_in("bob")
        for method in ("GET", "HEAD"):
            self.assertEqual(self.emu.request(method, url, token=bob).status, 403)
        self.assertEqual(self.api("GET", f"/api/hash/{self.file['id']}", token=bob).status, 403)
        self.emu.control("POST", "faults", {"method": "GET", "path": url, "status": 409,
                                            "times": 1})
        self.assertEqual(self.api("GET", url, headers={"Range": "bytes=0-1"}).status, 409)

    def test_probe(self):
        reply = self.emu.request("HEAD", f"/api/file/{self.file['id']}/download",
                                 token=self.token)
        self.assertEqual((reply.status, reply.body), (200, b""))
        self.assertEqual(reply.header("Content-Length"), str(len(self.content)))


if __name__ == "__main__":
    unittest.main()
