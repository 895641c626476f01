"""Random and malformed requests against a running emulator: every answer stays below 500,
no connection hangs, nothing fails inside, and a fresh connection is served afterwards.

The run is seeded: the seed is printed, and EMULATOR_FUZZ_SEED=<n> repeats a run (the same
cases, but for the tokens the emulator issues). The number of cases is fixed, so a run
takes a few seconds.
"""

import json
import os
import random
import sys
import unittest
import urllib.parse

from support import (END, Emulator, add_record, copy_record, header_new, header_version, md5,
                     statuses)

DEFAULT_SEED = 20240611
CASES = 500
HANG_SECONDS = 60  # far above any answer; reaching it means the server hangs

NUMBERS = [b"-1", b"0", b"-0", b"+5", b"0x10", b"1_0", b"1e999", b"-1e999", b"NaN", b"1.5",
           b"18446744073709551616", b"9" * 40, b"9" * 5000, b"4294967296", b"", b" 7 "]
JUNK = [b"\x00", b"\xff\xfe", b"\r\n", b"\n", b"\r\n\r\n", b"%", b"%zz", b"%00", b"\xc3",
        b"\xed\xa0\x80", b'"', b"\\", b"[" * 300, b"{" * 300, b"\\udce9", b"..", b"/../",
        b";", b",", b"=", b"&", b"?", b" ", b"\t", b"-", b"Transfer-Encoding: chunked\r\n",
        b"Content-Length: 5\r\n", b"Content-Length: -1\r\n"]
CHUNK_SIZES = [b"-5", b"0x5", b"5 5", b"ffffffffffffffffffff", b"+5", b"5;", b"", b"z",
               b"-0", b"1_0", b"\x00"]


def request_bytes(method, path, headers, body=b""):
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1"]
    lines += [f"{name}: {value}" for name, value in headers]
    lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body


def chunked(body, sizes):
    """`body` in chunks of the given sizes (the rest in one), then the last chunk."""
    out = b""
    position = 0
    for size in sizes:
        piece = body[position:position + size]
        position += len(piece)
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    if position < len(body):
        out += b"%x\r\n" % (len(body) - position) + body[position:] + b"\r\n"
    return out + b"0\r\n\r\n"


class Templates:
    """Valid requests of the client's kinds, with real ids, for the mutations to start from."""

    def __init__(self, emu):
        self.emu = emu
        self.token = token = emu.sign_in("alice")
        account = emu.request("GET", "/api/account", token=token).json()
        self.root = account["roots"][0]
        folder = emu.request("POST", "/api/folder", {"name": "Fuzz", "parent_id":
                                                     str(self.root)}, token=token).json()
        self.folder = folder["id"]
        self.content = bytes(random.Random(1).randrange(256) for _ in range(70000))
        created = emu.request("POST", "/api/file", {"name": "f.bin", "hash": md5(b""),
                                                    "parent_id": str(self.folder)},
                              token=token).json()
        self.file = created["id"]
        emu.request("PUT", f"/api/file/{self.file}/upload", self.content, token=token)

    def all(self):
        auth = [("Authorization", f"Bearer {self.token}"), ("Accept", "application/json")]
        as_json = auth + [("Content-Type", "application/json; charset=utf-8")]
        token_line = [("Token", self.token), ("Content-Type", "application/octet-stream")]
        folder, file, root = self.folder, self.file, self.root
        new_content = self.content[:1000] + b"changed"
        stream = (header_version(file, md5(new_content), len(new_content))
                  + copy_record(1, 0, 0) + add_record(1000, b"changed") + END)
        fresh = b"fresh content"
        new_stream = header_new(folder, "n.bin", md5(fresh), len(fresh)) + \
            add_record(0, fresh) + END
        form = urllib.parse.urlencode({
            "client_id": "ab" * 32, "grant_type": "authorization_code", "code": "x" * 32,
            "code_verifier": "v" * 64, "redirect_uri": "kv-drive://oauth"}).encode()
        authorize = "/oauth2/authorize?" + urllib.parse.urlencode({
            "client_id": "ab" * 32, "response_type": "code",
            "redirect_uri": "kv-drive://oauth", "code_challenge": "c" * 43,
            "code_challenge_method": "S256", "state": "s" * 22})

        def js(value):
            return json.dumps(value).encode()

        return [
            ("POST", "/api/auth", [], js({"user": "alice", "password": "secret"})),
            ("GET", "/api/account", auth, b""),
            ("HEAD", "/api/account?_query=account.id", auth, b""),
            ("GET", "/api/publicconfig", [], b""),
            ("GET", f"/api/folder/{root}?depth=2&_query=folder.name,file.hash", auth, b""),
            ("GET", "/api/folders?depth=-1&_query=folder.owner_id,folder.flags", auth, b""),
            ("GET", "/api/roots?mode", auth, b""),
            ("POST", "/api/folder", as_json, js({"name": "Sub", "parent_id": str(folder)})),
            ("PUT", f"/api/folder/{folder}", as_json, js({"name": "Fuzz"})),
            ("POST", "/api/file", as_json, js({"name": "g.bin", "hash": md5(b""),
                                               "parent_id": str(folder)})),
            ("GET", f"/api/file/{file}?_query=file.name", auth, b""),
            ("GET", f"/api/file/{file}/versions", auth, b""),
            ("GET", f"/api/file/{file}/download", auth + [("Range", "bytes=0-99,500-")], b""),
            ("GET", f"/api/hash/{file}", auth, b""),
            ("POST", f"/api/hash/{file}", as_json, js({"offsets": [0]})),
            ("PUT", f"/api/file/{file}/upload", auth, self.content[:3000]),
            ("GET", "/api/path?root=0&path=%2FMy%20documents%2FFuzz%2Ff.bin", auth, b""),
            ("GET", f"/api/objectpath?object_type=Fichier&object_id={file}&root=0", auth,
             b""),
            ("GET", f"/api/rights/{folder}", auth, b""),
            ("GET", f"/api/locks/{folder}", auth, b""),
            ("PUT", f"/api/lock/{file}", auth, b""),
            ("DELETE", f"/api/lock/{file}", auth, b""),
            ("GET", "/api/quotas", auth, b""),
            ("GET", "/api/sync/event/1", auth + [("Accept-Language", "fr")], b""),
            ("GET", "/api/sync/event/1/non-blocking", auth, b""),
            ("POST", "/api/sync/check", as_json, js({
                "md5": md5(new_content), "task": "k" * 32, "parentFolder": str(folder),
                "name": "f.bin", "size": str(len(new_content))})),
            ("PUT", "/api/sync/upload/" + "k" * 32, token_line, stream),
            ("PUT", "/api/sync/upload/" + "m" * 32, token_line, new_stream),
            ("POST", "/api/share", as_json, js({"name": "s", "roots": [{"id": file,
                                                                         "type": 1}]})),
            ("POST", "/api/ulink", as_json, js({"name": "u", "folder": str(folder)})),
            ("GET", "/api/invite/workflow?search=al", auth, b""),
            ("GET", authorize, [], b""),
            ("POST", "/oauth2/token", [("Content-Type",
                                        "application/x-www-form-urlencoded")], form),
            ("GET", "/version", [], b""),
        ]


class Mutator:
    def __init__(self, rng, templates):
        self.rng = rng
        self.source = templates
        self.templates = templates.all()

    def sign_in_again(self):
        """A mutated sign-out may have ended the session the templates use."""
        self.source.token = self.source.emu.sign_in("alice")
        self.templates = self.source.all()

    def case(self):
        kind = self.rng.choice((self.random_bytes, self.mutated, self.mutated, self.mutated,
                                self.bad_framing, self.bad_framing, self.bad_body))
        return kind.__name__, kind()

    def template(self):
        return self.rng.choice(self.templates)

    def random_bytes(self):
        data = bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(1, 600)))
        if self.rng.random() < 0.5:  # something that looks like a request line first
            data = self.rng.choice((b"GET / HTTP/1.1\r\n", b"POST /api/auth HTTP/1.1\r\n",
                                    b"PUT /api/sync/upload/k HTTP/1.1\r\n")) + data
        return data

    def mutated(self):
        method, path, headers, body = self.template()
        data = bytearray(request_bytes(method, path, headers, body))
        for _ in range(self.rng.randrange(1, 5)):
            self.mutate(data)
        return bytes(data)

    def mutate(self, data):
        rng = self.rng
        where = rng.randrange(len(data) + 1)
        choice = rng.randrange(7)
        if choice == 0 and data:
            data[min(where, len(data) - 1)] = rng.randrange(256)
        elif choice == 1:
            data[where:where] = rng.choice(JUNK)
        elif choice == 2:
            del data[where:where + rng.randrange(1, 40)]
        elif choice == 3:
            span = data[where:where + rng.randrange(1, 200)]
            data[where:where] = span
        elif choice == 4:
            self.replace_number(data)
        elif choice == 5:
            del data[where:]
        else:
            data[where:where] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 30)))

    def replace_number(self, data):
        starts = [i for i in range(len(data)) if 48 <= data[i] <= 57 and
                  (i == 0 or not 48 <= data[i - 1] <= 57)]
        if not starts:
            return
        start = self.rng.choice(starts)
        end = start
        while end < len(data) and 48 <= data[end] <= 57:
            end += 1
        data[start:end] = self.rng.choice(NUMBERS)

    def bad_framing(self):
        method, path, headers, body = self.template()
        head = request_bytes(method, path, headers).rsplit(b"Content-Length: 0\r\n", 1)[0]
        rng = self.rng
        following = request_bytes("GET", "/api/publicconfig", [])
        choice = rng.randrange(6)
        if choice == 0:
            framing = b"Transfer-Encoding: chunked\r\n\r\n"
            payload = b"%s\r\n" % rng.choice(CHUNK_SIZES) + following + b"\r\n0\r\n\r\n"
        elif choice == 1:
            framing = b"Content-Length: %s\r\n\r\n" % rng.choice(NUMBERS)
            payload = body + following
        elif choice == 2:
            framing = (b"Content-Length: %d\r\nContent-Length: %d\r\n\r\n"
                       % (len(body), len(body) + len(following)))
            payload = body + following
        elif choice == 3:
            framing = (b"Content-Length: %d\r\nTransfer-Encoding: %s\r\n\r\n"
                       % (len(body), rng.choice((b"chunked", b"gzip, chunked", b"chunked ,x",
                                                 b"identity"))))
            payload = chunked(body, []) + following
        elif choice == 4:
            framing = b"Transfer-Encoding: chunked\r\n\r\n"
            sizes = [rng.randrange(1, 50) for _ in range(rng.randrange(1, 5))]
            payload = bytearray(chunked(body, sizes))
            self.mutate(payload)
            payload = bytes(payload) + following
        else:
            framing = b"Content-Length: %d\r\n\r\n" % (len(body) + rng.randrange(1, 100))
            payload = body  # a length with less data than it claims
        return head + framing + payload

    def bad_body(self):
        """A sound frame around a body that is wrong inside."""
        method, path, headers, body = self.template()
        rng = self.rng
        choice = rng.randrange(4)
        if choice == 0:
            body = rng.choice((b"[" * 100000, b'{"a":' * 5000, b"1e999", b"NaN", b"[-Infinity]",
                               b'{"name":"\\udce9","parent_id":"1"}', b"\xff\xfe",
                               b'{"offsets":[1e999]}', b'{"size":1e999,"task":"t"}'))
        elif choice == 1:
            body = bytearray(body)
            self.replace_number(body)
            self.replace_number(body)
            body = bytes(body)
        elif choice == 2:
            body = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 300)))
        else:
            body = self.upload_stream()
            path, headers = "/api/sync/upload/" + "z" * 32, [("Token", self.source.token)]
            method = "PUT"
        return request_bytes(method, path, headers, body)

    def upload_stream(self):
        rng = self.rng
        size = rng.choice((0, 10, 1 << 20, (1 << 40) + 1, 2**64 - 1, 1 << 39))
        parts = [rng.choice((header_new(0, "x.bin", md5(b""), size),
                             header_version(0, md5(b""), size),
                             b"\x00\xff\xff\xff\xff\xff\xff\xff\xff", b"\x07"))]
        for _ in range(rng.randrange(0, 4)):
            parts.append(rng.choice((copy_record(rng.choice((1, 2, 9)), rng.randrange(2**32),
                                                 rng.randrange(2**64)),
                                     add_record(rng.randrange(size + 2), b"abc"),
                                     b"\x00" + (2**64 - 1).to_bytes(8, "big") + b"\xff" * 4)))
        if rng.random() < 0.7:
            parts.append(END)
        return b"".join(parts)


class FuzzTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emu = Emulator(extra_args=["--event-hold", "0.05"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.emu.cleanup()

    def test_random_and_malformed_requests_never_get_a_5xx(self):
        seed = int(os.environ.get("EMULATOR_FUZZ_SEED", DEFAULT_SEED))
        print(f"\nfuzz seed {seed} (EMULATOR_FUZZ_SEED={seed} repeats this run)",
              file=sys.stderr, flush=True)
        rng = random.Random(seed)
        mutator = Mutator(rng, Templates(self.emu))
        seen = {}
        for number in range(CASES):
            kind, data = mutator.case()
            where = f"seed {seed}, case {number} ({kind}): {data[:600]!r}"
            try:
                answer = self.emu.raw_exchange(data, HANG_SECONDS, half_close=True,
                                               hang_is_error=True)
            except TimeoutError:
                self.fail(f"no answer and no close within {HANG_SECONDS} s, {where}")
            for status in statuses(answer):
                seen[status] = seen.get(status, 0) + 1
                self.assertLess(status, 500, where)
            health = self.emu.request("GET", "/api/publicconfig")
            self.assertEqual(health.status, 200, where)
            if number % 50 == 49:
                mutator.sign_in_again()
        with open(os.path.join(self.emu.data_dir, "stderr.log"), encoding="utf-8",
                  errors="replace") as handle:
            errors = [line for line in handle
                      if "Traceback" in line or "connection error" in line]
        self.assertEqual(errors, [], f"seed {seed}")
        # Most cases must reach a handler or a refusal, not only closed connections.
        self.assertGreater(sum(count for status, count in seen.items() if status), CASES // 2,
                           f"seed {seed}: {seen}")


if __name__ == "__main__":
    unittest.main()
