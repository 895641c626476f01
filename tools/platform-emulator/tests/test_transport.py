"""HTTP/1.1 rules every reply follows, keep-alive, and TLS with the generated certificate."""

import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import unittest
from unittest import mock

from support import Emulator, EmulatorTest, emulator_module, statuses


class ReplyRulesTest(EmulatorTest):
    def test_every_reply_carries_the_version_header_and_json_errors(self):
        cases = [
            ("GET", "/api/publicconfig", None, 200),
            ("GET", "/no/such/path", None, 404),
            ("HEAD", "/api/account?_query=account.id", "token", 200),
            ("GET", "/api/account", None, 401),
            ("DELETE", "/api/publicconfig", None, 405),
            ("GET", "/proxy_detect", None, 200),
        ]
        for method, path, auth, status in cases:
            with self.subTest(path=path):
                reply = self.emu.request(method, path, token=self.token if auth else None)
                self.assertEqual(reply.status, status)
                names = [name for name, _ in reply.headers]
                self.assertIn("X-Kestrova-Version", names)
                self.assertEqual(reply.header("X-Kestrova-Version"), "7.2.0")
                self.assertNotEqual(reply.header("Content-Type"), "text/html")
                if status >= 400 and method != "HEAD":
                    self.assertTrue(reply.body.startswith(b'{"error":"'), reply.body)

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        conn = self.emu.connection()
        try:
            for _ in range(3):
                reply = self.emu.request("GET", "/api/account", token=self.token, conn=conn)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.header("Connection"), "keep-alive")
            sock = conn.sock
            self.assertIsNotNone(sock)
        finally:
            conn.close()

    def test_delete_with_form_content_type_and_empty_expect_line(self):
        raw = (f"DELETE /api/auth HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {self.token}\r\n"
               "Expect:\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n").encode()
        answer = self.emu.raw_exchange(raw)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:80])
        self.assertEqual(self.emu.request("GET", "/api/account", token=self.token).status, 401)

    def test_chunked_request_body_is_read(self):
        body = b'{"user":"alice","password":"secret"}'
        raw = (b"POST /api/auth HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
               b"Connection: close\r\n\r\n" + b"%x\r\n" % 10 + body[:10] + b"\r\n"
               + b"%x\r\n" % (len(body) - 10) + body[10:] + b"\r\n0\r\n\r\n")
        answer = self.emu.raw_exchange(raw)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:80])
        self.assertIn(b'"token"', answer)

    def test_expect_100_continue_is_answered_before_the_body(self):
        import socket
        body = b'{"user":"alice","password":"secret"}'
        sock = socket.create_connection(("127.0.0.1", self.emu.port), timeout=5)
        try:
            sock.sendall(b"POST /api/auth HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body))
            self.assertEqual(sock.recv(25), b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(body)
            answer = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
        finally:
            sock.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:60])

    def test_malformed_request_line_gets_400(self):
        answer = self.emu.raw_exchange(b"NONSENSE\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer[:80])
        self.assertIn(b"X-Kestrova-Version: 7.2.0", answer)


class FramingTest(EmulatorTest):
    """A body whose end is unsure gets one 400 and the connection closes, so no request can
    hide inside another's body."""

    SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"

    def post(self, framing, body):
        return (b"POST /api/auth HTTP/1.1\r\nHost: x\r\n" + framing + b"\r\n" + body
                + self.SMUGGLED)

    def test_unsure_framing_is_refused_and_ends_the_connection(self):
        chunked = b"Transfer-Encoding: chunked\r\n"
        cases = {
            "negative chunk size": (chunked, b"-5\r\n" + self.SMUGGLED + b"0\r\n\r\n"),
            "chunk size with 0x": (chunked, b"0x5\r\nhello\r\n0\r\n\r\n"),
            "chunk size with _": (chunked, b"1_0\r\n" + b"x" * 16 + b"\r\n0\r\n\r\n"),
            "chunk size overflow": (chunked, b"1" + b"0" * 31 + b"\r\n"),
            "chunk without line end": (chunked, b"5\r\nhelloXX\r\n0\r\n\r\n"),
            "negative length": (b"Content-Length: -5\r\n", b""),
            "signed length": (b"Content-Length: +5\r\n", b"hello"),
            "length with _": (b"Content-Length: 1_0\r\n", b"x" * 10),
            "length list": (b"Content-Length: 5, 5\r\n", b"hello"),
            "length overflow": (b"Content-Length: " + b"9" * 40 + b"\r\n", b""),
            "two lengths": (b"Content-Length: 0\r\nContent-Length: 38\r\n", b""),
            "length and chunked": (b"Content-Length: 4\r\n" + chunked, b"0\r\n\r\n"),
            "other coding": (b"Transfer-Encoding: gzip, chunked\r\n", b"0\r\n\r\n"),
            "look-alike coding": (b"Transfer-Encoding: xchunked\r\n", b"0\r\n\r\n"),
            "two codings": (chunked + chunked, b"0\r\n\r\n"),
            "blank before colon": (b"Content-Length : 0\r\n", b""),
            "folded line": (b"X-Note: a\r\n Content-Length: 0\r\n", b""),
            "line without colon": (b"Content-Length 0\r\n", b""),
        }
        for name, (framing, body) in cases.items():
            with self.subTest(name):
                self.emu.control("DELETE", "requests")
                answer = self.emu.raw_exchange(self.post(framing, body), half_close=True)
                self.assertEqual(statuses(answer), [400], answer[:300])
                self.assertIn(b"Connection: close", answer)
                log = self.emu.control("GET", "requests").json()["requests"]
                self.assertNotIn("/smuggled", [entry["target"] for entry in log])
                self.assertEqual(self.emu.request("GET", "/api/publicconfig").status, 200)

    def test_sound_framing_keeps_the_connection_for_the_next_request(self):
        body = b'{"user":"alice","password":"secret"}'
        cases = {
            "length": b"Content-Length: %d\r\n\r\n" % len(body) + body,
            "chunked": (b"Transfer-Encoding: Chunked\r\n\r\n" + b"%x ; ext=1\r\n" % len(body)
                        + body + b"\r\n0\r\nX-Trailer: t\r\n\r\n"),
        }
        for name, framing in cases.items():
            with self.subTest(name):
                raw = (b"POST /api/auth HTTP/1.1\r\nHost: x\r\n" + framing
                       + b"GET /api/publicconfig HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = self.emu.raw_exchange(raw, half_close=True)
                self.assertEqual(statuses(answer), [200, 200], answer[:300])


class CountingSocket(socket.socket):
    """A socket that counts the writes made on it."""

    writes = 0

    def sendall(self, data, *args):
        self.writes += 1
        return super().sendall(data, *args)


class ReplyWritesTest(unittest.TestCase):
    """A reply's head and a body that is not a large file leave in one write, byte for byte
    as before; a fault's cut still ends the reply at its byte."""

    def setUp(self):
        self.transport = emulator_module("transport")
        self.routing = emulator_module("routing")
        folder = tempfile.mkdtemp(prefix="kv-emu-writes-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.small = os.urandom(5000)
        self.large = os.urandom(self.transport.SMALL_FILE + 1000)
        self.paths = {}
        for name, data in (("small", self.small), ("large", self.large)):
            self.paths[name] = os.path.join(folder, name)
            with open(self.paths[name], "wb") as handle:
                handle.write(data)

    def send(self, response, cut=None, head_only=False):
        """(what send_response answered, the bytes the peer got, writes, sendfile calls)."""
        ours, peer = socket.socketpair()
        counting = CountingSocket(fileno=ours.detach())
        received = []

        def read_all():
            while True:
                data = peer.recv(1 << 20)
                if not data:
                    return
                received.append(data)

        reader = threading.Thread(target=read_all)
        reader.start()
        real_sendfile = os.sendfile
        sendfiles = []

        def sendfile(*args):
            sendfiles.append(args)
            return real_sendfile(*args)

        try:
            with mock.patch.object(self.transport.os, "sendfile", sendfile):
                connection = self.transport.Connection(counting, False)
                answer = connection.send_response(response, head_only, cut)
        finally:
            counting.shutdown(socket.SHUT_WR)
            reader.join(10)
            counting.close()
            peer.close()
        return answer, b"".join(received), counting.writes, len(sendfiles)

    def test_head_and_body_leave_in_one_write_unless_the_body_is_a_large_file(self):
        segment = self.routing.FileSegment
        json_type = b"Content-Type: application/json; charset=utf-8\r\n"
        cases = [
            # name, body, chunked, expected body bytes, writes, sendfile calls
            ("json", b'{"a":1}', False, b'{"a":1}', 1, 0),
            ("empty", b"", False, b"", 1, 0),
            ("small file part", [segment(self.paths["small"], 100, 4000)], False,
             self.small[100:4100], 1, 0),
            ("bytes and a small file", [b"<", segment(self.paths["small"], 0, 5000), b">"],
             False, b"<" + self.small + b">", 1, 0),
            ("large file", [segment(self.paths["large"], 0, len(self.large))], False,
             self.large, 1, 1),
            ("chunked", [b"ab", b"cde"], True, b"2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n", 1, 0),
            ("chunked small file", [segment(self.paths["small"], 0, 5000)], True,
             b"%x\r\n" % 5000 + self.small + b"\r\n0\r\n\r\n", 1, 0),
        ]
        for name, body, chunked, expected, writes, sendfiles in cases:
            with self.subTest(name):
                response = self.routing.Response(200, body)
                response.chunked = chunked
                framing = (b"Transfer-Encoding: chunked" if chunked else
                           b"Content-Length: %d" % response.body_length())
                whole = b"HTTP/1.1 200 OK\r\n" + json_type + framing + b"\r\n\r\n" + expected
                self.assertEqual(self.send(response), (True, whole, writes, sendfiles))
                head = len(whole) - len(expected)
                for cut in (5, head, head + 3, len(whole)):
                    answer, received, _, _ = self.send(response, cut)
                    self.assertEqual(received, whole[:cut], cut)
                    self.assertEqual(answer, cut >= len(whole))
                answer, received, _, _ = self.send(response, head_only=True)
                self.assertEqual((answer, received), (True, whole[:head]))

    def test_a_file_part_that_cannot_be_read_still_follows_its_head(self):
        segment = self.routing.FileSegment
        cases = [("missing", segment(self.paths["small"] + ".gone", 0, 10), OSError),
                 ("shorter", segment(self.paths["small"], 4000, 2000), ConnectionError)]
        for name, part, error in cases:
            with self.subTest(name):
                ours, peer = socket.socketpair()
                connection = self.transport.Connection(ours, False)
                with self.assertRaises(error):
                    connection.send_response(self.routing.Response(200, [part]))
                ours.close()
                received = peer.recv(1 << 16)
                peer.close()
                self.assertTrue(received.startswith(b"HTTP/1.1 200 OK\r\n"), received)
                self.assertTrue(received.endswith(b"\r\n\r\n"), received)


class TlsTest(EmulatorTest):
    tls = True

    def test_https_with_the_generated_certificate(self):
        self.assertTrue(self.emu.base_url.startswith("https://127.0.0.1:"))
        reply = self.emu.request("GET", "/api/account", token=self.token)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.json()["login"], "alice")
        text = subprocess.run(["openssl", "x509", "-in", self.emu.ca_file, "-noout", "-ext",
                               "subjectAltName"], capture_output=True, text=True).stdout
        self.assertIn("127.0.0.1", text)

    def test_an_untrusting_client_is_refused(self):
        import http.client
        conn = http.client.HTTPSConnection("127.0.0.1", self.emu.port, timeout=5,
                                           context=ssl.create_default_context())
        with self.assertRaises(ssl.SSLError):
            conn.request("GET", "/api/publicconfig")
        conn.close()

    def test_the_certificate_survives_a_restart(self):
        with open(self.emu.ca_file, "rb") as handle:
            before = handle.read()
        second = Emulator(data_dir=self.emu.data_dir, tls=True)
        # Same folder, second process: it must reuse the pair and still serve.
        second.start()
        try:
            with open(second.ca_file, "rb") as handle:
                self.assertEqual(handle.read(), before)
            self.assertEqual(second.request("GET", "/api/publicconfig").status, 200)
        finally:
            second.stop()


if __name__ == "__main__":
    unittest.main()
