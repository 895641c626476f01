"""Bad input inside well-framed requests gets a 4xx: numbers too large for a 64-bit peer,
nesting too deep, bearer tokens that cannot be ours, and upload sizes beyond the limit."""

import os
import unittest

from support import END, EmulatorTest, add_record, header_new, header_version, md5

TIB = 1 << 40


class NumbersAndNestingTest(EmulatorTest):
    def post_raw(self, path, text):
        return self.api("POST", path, text.encode("utf-8"),
                        {"Content-Type": "application/json; charset=utf-8"})

    def test_numbers_no_64_bit_peer_could_read_are_refused(self):
        root = self.private_root()
        for number in ("1e999", "-1e999", "NaN", "Infinity", "-Infinity",
                       "18446744073709551616", "-9223372036854775809", "9" * 5000):
            with self.subTest(number=number[:30]):
                check = self.post_raw("/api/sync/check", '{"md5":"%s","task":"t","name":"n",'
                                      '"parentFolder":"%d","size":%s}' % (md5(b""), root,
                                                                          number))
                self.assertEqual((check.status, check.json()["error"]),
                                 (400, "INVALID_JSON"))
                folder = self.post_raw("/api/folder", '{"name":"N","parent_id":%s}' % number)
                self.assertEqual(folder.status, 400)

    def test_the_widest_64_bit_numbers_still_pass(self):
        root = self.private_root()
        reply = self.post_raw("/api/sync/check", '{"md5":"%s","task":"t","name":"w.bin",'
                              '"parentFolder":"%d","size":0,"spare":[18446744073709551615,'
                              '-9223372036854775808,1.5e300]}' % (md5(b""), root))
        self.assertEqual(reply.status, 404, reply.body)  # no such file yet: upload it

    def test_nesting_beyond_the_limit_is_refused(self):
        record = self.make_file(self.private_root(), "deep.bin", b"d" * 100)
        path = f"/api/hash/{record['id']}"
        for depth, status in ((64, 200), (65, 400), (200000, 400)):
            with self.subTest(depth=depth):
                # The offsets sit at depth 1; the spare member holds the rest.
                nested = "[" * (depth - 1) + "]" * (depth - 1)
                reply = self.post_raw(path, '{"offsets":[0],"spare":%s}' % nested)
                self.assertEqual(reply.status, status, reply.body[:200])
        text_only = self.post_raw(path, '{"offsets":[0],"spare":"%s"}' % ("[" * 1000))
        self.assertEqual(text_only.status, 200)  # brackets inside a text are not nesting

    def test_range_positions_too_long_are_refused(self):
        content = os.urandom(5000)
        record = self.make_file(self.private_root(), "range.bin", content)
        path = f"/api/file/{record['id']}/download"
        cases = [("bytes=0-" + "9" * 5000, 400, None),
                 ("bytes=" + "9" * 19 + "-", 400, None),
                 ("bytes=-" + "1" * 19, 400, None),
                 ("bytes=0-" + "9" * 18, 206, content),
                 ("bytes=10-19", 206, content[10:20])]
        for value, status, body in cases:
            with self.subTest(value=value[:40]):
                reply = self.api("GET", path, headers={"Range": value})
                self.assertEqual(reply.status, status, reply.body[:100])
                if body is not None:
                    self.assertEqual(reply.body, body)


class BearerTest(EmulatorTest):
    def test_a_token_that_cannot_be_ours_gets_401(self):
        for name, value in (("Authorization", b"Bearer \xc3\xa9t\xc3\xa9"),
                            ("Authorization", b"Bearer caf\xe9"),
                            ("Authorization", b"Bearer " + self.token.encode() + b"\xff"),
                            ("Token", b"\xe2\x82\xac")):
            with self.subTest(name=name, value=value):
                reply = self.emu.request("GET", "/api/account", headers={name: value})
                self.assertEqual(reply.status, 401, reply.body)
                sign_out = self.emu.request("DELETE", "/api/auth", headers={name: value})
                self.assertEqual(sign_out.status, 401, sign_out.body)
        self.assertEqual(self.api("GET", "/api/account").status, 200)


class UploadSizeTest(EmulatorTest):
    def upload(self, stream, key):
        return self.emu.request("PUT", "/api/sync/upload/" + key, stream,
                                {"Token": self.token})

    def leftovers(self):
        return sorted(os.listdir(os.path.join(self.emu.data_dir, "uploads")))

    def test_sizes_beyond_one_tebibyte_are_refused_before_any_file_is_sized(self):
        root = self.private_root()
        record = self.make_file(root, "grow.bin", b"g" * 10)
        for size in (TIB + 1, 2**64 - 1):
            for name, head in (("new", header_new(root, f"big{size}.bin", md5(b""), size)),
                               ("version", header_version(record["id"], md5(b""), size))):
                with self.subTest(size=size, header=name):
                    reply = self.upload(head + END, f"big-{name}-{size}")
                    self.assertEqual((reply.status, reply.json()["error"]),
                                     (413, "FILE_TOO_LARGE"), reply.body)
                    self.assertEqual(self.leftovers(), [])
            with self.subTest(size=size, call="pre-check"):
                check = self.api("POST", "/api/sync/check", {
                    "md5": md5(b""), "task": "t", "name": "big.bin",
                    "parentFolder": str(root), "size": str(size)})
                self.assertEqual(check.status, 413, check.body)
        negative = self.api("POST", "/api/sync/check", {
            "md5": md5(b""), "task": "t", "name": "neg.bin", "parentFolder": str(root),
            "size": "-1"})
        self.assertEqual(negative.status, 400)

    def test_a_claimed_size_the_records_never_fill_is_refused_without_reading_it(self):
        root = self.private_root()
        # Half a tebibyte announced, one byte sent: hashing the hole would take many
        # minutes, so a faulty form fails this test by its read time-out.
        size = TIB // 2
        stream = header_new(root, "hole.bin", md5(b"x"), size) + add_record(size - 1, b"x") + END
        reply = self.upload(stream, "hole")
        self.assertEqual((reply.status, reply.json()["error"]), (400, "INCOMPLETE_CONTENT"))
        self.assertEqual(self.leftovers(), [])
        listing = self.api("GET", f"/api/folder/{root}?depth=0").json()
        self.assertNotIn("hole.bin", [f["name"] for f in listing["content"]["files"]])

    def test_a_whole_content_upload_announcing_more_than_the_limit_is_refused(self):
        record = self.make_file(self.private_root(), "whole.bin", b"w")
        raw = (f"PUT /api/file/{record['id']}/upload HTTP/1.1\r\nHost: x\r\n"
               f"Authorization: Bearer {self.token}\r\nContent-Length: {TIB + 1}\r\n\r\n"
               ).encode() + b"w" * 1000
        answer = self.emu.raw_exchange(raw, half_close=True)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:100])


if __name__ == "__main__":
    unittest.main()
