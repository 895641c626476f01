"""HTTP/1.1 rules every reply follows, keep-alive, and TLS with the generated certificate."""

import ssl
import subprocess
import unittest

from support import Emulator, EmulatorTest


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
