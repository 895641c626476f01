"""The control interface: its token, every scripted fault, the request log, big ids."""

import base64
import http.client
import time
import unittest

from support import EmulatorTest, md5


class FaultTest(EmulatorTest):
    def fault(self, **spec):
        spec.setdefault("times", 1)
        reply = self.emu.control("POST", "faults", spec)
        self.assertEqual(reply.status, 201, reply.body)
        return reply.json()

    def test_control_needs_the_token(self):
        self.assertEqual(self.emu.request("GET", "/_control/health").status, 403)
        self.assertEqual(self.emu.request("GET", "/_control/health",
                                          headers={"X-Control-Token": "wrong"}).status, 403)
        self.assertEqual(self.emu.request("GET", "/_control/as/alice/api/account").status, 403)
        self.assertEqual(self.emu.control("GET", "health").status, 200)

    def test_bad_control_bodies_get_400(self):
        cases = [("POST", "users", [1]), ("PUT", "rights", "text"),
                 ("POST", "events", {"action": "NEW", "id_cible": "x"}),
                 ("PUT", "folder-quota", {"folder": [1]}), ("POST", "contacts", "3")]
        for method, path, body in cases:
            with self.subTest(path=path):
                reply = self.emu.control(method, path, body)
                self.assertEqual(reply.status, 400, reply.body)
                self.assertTrue(reply.body.startswith(b'{"error":"'))
        self.assertEqual(self.emu.control("GET", "health").status, 200)

    def test_status_and_body_override_once(self):
        self.fault(method="GET", path="/api/account", status=503,
                   body={"error": "C_CONNECT_TESSALY_FORBIDDEN"})
        reply = self.api("GET", "/api/account")
        self.assertEqual(reply.status, 503)
        self.assertEqual(reply.body, b'{"error":"C_CONNECT_TESSALY_FORBIDDEN"}')
        self.assertEqual(self.api("GET", "/api/account").status, 200)

    def test_rules_match_method_and_whole_path(self):
        self.fault(method="POST", path="/api/account", status=500, times=None)
        self.fault(method="GET", path="/api/folder", status=500, times=None)
        self.assertEqual(self.api("GET", "/api/account").status, 200)
        self.assertEqual(self.api("GET", "/api/folders?depth=0").status, 200)
        rules = self.emu.control("GET", "faults").json()
        self.assertEqual(len(rules), 2)
        self.emu.control("DELETE", f"faults/{rules[0]['id']}")
        self.assertEqual(len(self.emu.control("GET", "faults").json()), 1)

    def test_302_for_a_deleted_platform(self):
        self.fault(path="/api/account", status=302, body="")
        reply = self.api("GET", "/api/account")
        self.assertEqual(reply.status, 302)

    def test_stall(self):
        self.fault(path="/api/publicconfig", stall=0.5)
        started = time.monotonic()
        reply = self.emu.request("GET", "/api/publicconfig")
        self.assertGreaterEqual(time.monotonic() - started, 0.45)
        self.assertEqual(reply.status, 200)

    def test_close_before_replying(self):
        self.fault(path="/api/account", close=True)
        with self.assertRaises(http.client.RemoteDisconnected):
            self.api("GET", "/api/account")
        log = self.emu.control("GET", "requests").json()["requests"]
        self.assertEqual(log[-1]["status"], 0)

    def test_cut_reply_after_n_bytes(self):
        full = self.emu.raw_exchange(b"GET /api/publicconfig HTTP/1.1\r\nHost: x\r\n"
                                     b"Connection: close\r\n\r\n")
        self.fault(path="/api/publicconfig", cut_reply=60)
        cut = self.emu.raw_exchange(b"GET /api/publicconfig HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(cut, full.replace(b"Connection: close", b"Connection: keep-alive")[:60])

    def test_cut_request_after_n_bytes(self):
        root = self.private_root()
        self.fault(method="POST", path="/api/folder", cut_request=10)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.api("POST", "/api/folder", {"name": "never", "parent_id": str(root)})
        names = [f["name"] for f in self.api("GET", f"/api/folder/{root}?depth=0")
                 .json()["content"]["folders"]]
        self.assertNotIn("never", names)

    def test_html_reply(self):
        self.fault(path="/api/file/.*", html=True)
        reply = self.api("GET", "/api/file/1")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "text/html")
        self.assertTrue(reply.body.startswith(b"<html"))

    def test_missing_and_changed_version_header(self):
        self.fault(path="/api/publicconfig", version_header=None)
        missing = self.emu.request("GET", "/api/publicconfig")
        self.assertIsNone(missing.header("X-Kestrova-Version"))
        self.fault(path="/api/publicconfig", version_header="6.1.1079")
        self.assertEqual(self.emu.request("GET", "/api/publicconfig")
                         .header("X-Kestrova-Version"), "6.1.1079")
        self.emu.control("PUT", "settings", {"version_header": "7.0.9"})
        try:
            self.assertEqual(self.emu.request("GET", "/nowhere").header("X-Kestrova-Version"),
                             "7.0.9")
        finally:
            self.emu.control("PUT", "settings", {"version_header": "7.2.0"})

    def test_redirect_with_location(self):
        self.fault(method="GET", path="/", redirect="https://127.0.0.1:1/")
        reply = self.emu.request("GET", "/")
        self.assertEqual(reply.status, 301)
        self.assertEqual(reply.header("Location"), "https://127.0.0.1:1/")

    def test_chunked_reply_without_length(self):
        self.fault(path="/api/account", chunked=True)
        reply = self.api("GET", "/api/account")
        self.assertEqual(reply.header("Transfer-Encoding"), "chunked")
        self.assertIsNone(reply.header("Content-Length"))
        self.assertEqual(reply.json()["login"], "alice")

    def test_unknown_fault_keys_are_refused(self):
        self.assertEqual(self.emu.control("POST", "faults", {"stal": 3}).status, 400)


class RequestLogTest(EmulatorTest):
    def test_exact_header_lines_and_body(self):
        self.emu.control("DELETE", "requests")
        body = b'{"user":"alice","password":"secret"}'
        raw = (b"POST /api/auth HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               b"X-Tessaly-Account: alice (PC-\xc3\xa9)\r\nExpect:\r\n"
               b"Accept: application/json\r\nContent-Type: application/json; charset=utf-8\r\n"
               b"Content-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n"
               + body)
        self.emu.raw_exchange(raw)
        self.emu.control("GET", "health")  # control requests stay out of the log
        entries = self.emu.control("GET", "requests").json()["requests"]
        self.assertEqual(len(entries), 1)
        entry = entries[0]
        self.assertEqual(entry["request_line"], "POST /api/auth HTTP/1.1")
        self.assertEqual(entry["header_lines"], [
            "Host: 127.0.0.1", "X-Tessaly-Account: alice (PC-é)", "Expect:",
            "Accept: application/json", "Content-Type: application/json; charset=utf-8",
            f"Content-Length: {len(body)}", "Connection: close"])
        self.assertEqual(base64.b64decode(entry["body_base64"]), body)
        self.assertEqual(entry["body_text"], body.decode())
        self.assertEqual(entry["status"], 200)
        since = entry["seq"]
        self.api("GET", "/api/account")
        later = self.emu.control("GET", f"requests?since={since}").json()["requests"]
        self.assertEqual([e["target"] for e in later], ["/api/account"])
        short = self.emu.control("GET", f"requests?since={since}&bodies=0").json()["requests"]
        self.assertEqual([(e["method"], e["target"], e["status"]) for e in short],
                         [("GET", "/api/account", 200)])
        self.assertNotIn("body_base64", short[0])
        self.assertLessEqual(short[0]["began"], short[0]["ended"])
        self.assertGreater(short[0]["peer"], 0)


    def test_header_bytes_that_are_not_utf8_stay_readable(self):
        self.emu.control("DELETE", "requests")
        line = b"X-Tessaly-Account: caf\xe9 (PC)"
        self.emu.raw_exchange(b"GET /api/publicconfig HTTP/1.1\r\n" + line
                              + b"\r\nConnection: close\r\n\r\n")
        reply = self.emu.control("GET", "requests")
        self.assertEqual(reply.status, 200, reply.body)
        entry = reply.json()["requests"][0]
        self.assertEqual(entry["header_lines"][0], "X-Tessaly-Account: caf\ufffd (PC)")
        self.assertEqual(base64.b64decode(entry["header_lines_base64"][0]), line)

    def test_big_bodies_are_cut_in_the_log_but_counted(self):
        root = self.private_root()
        record = self.make_file(root, "log-big.bin", b"")
        self.emu.control("DELETE", "requests")
        data = bytes(range(256)) * (17 * 4096)  # 17 MiB
        self.assertEqual(self.api("PUT", f"/api/file/{record['id']}/upload", data).status, 200)
        entry = self.emu.control("GET", "requests").json()["requests"][0]
        self.assertEqual(entry["body_length"], len(data))
        self.assertTrue(entry["body_truncated"])
        self.assertEqual(base64.b64decode(entry["body_base64"]), data[:16 << 20])


class IdentifierTest(EmulatorTest):
    def test_identifiers_above_two_to_the_32(self):
        self.assertEqual(self.emu.control("PUT", "settings", {"next_id": 5}).status, 400)
        big = 2**32 + 100
        self.emu.control("PUT", "settings", {"next_id": big, "next_event_id": 2**32 + 5})
        folder = self.make_folder(self.private_root(), "Huge")
        self.assertEqual(folder["id"], big)
        record = self.make_file(folder["id"], "h.txt", b"h")
        self.assertGreater(record["id"], big)
        self.assertEqual(self.api("GET", f"/api/folder/{big}?depth=0").json()["id"], big)
        self.assertEqual(self.api("GET", f"/api/file/{record['id']}").json()["parent_id"], big)
        events = self.api("GET", f"/api/sync/event/{2**32}/non-blocking").json()["events"]
        self.assertEqual(events[0]["id"], 2**32 + 5)
        self.assertEqual(events[0]["id_cible"], big)


class TreeSeedTest(EmulatorTest):
    def test_a_seeded_tree_lists_level_by_level_without_events(self):
        root = self.private_root()
        latest = self.api("GET", "/api/sync/").json()["latest"]
        reply = self.emu.control("POST", "tree", {"owner": "alice", "parent": root,
                                                  "fanout": [2, 3], "files": 2,
                                                  "content": "abc"})
        self.assertEqual(reply.status, 201, reply.body)
        self.assertEqual(reply.json(), {"folders": 8, "files": 12})
        self.assertEqual(self.api("GET", "/api/sync/").json()["latest"], latest)
        tree = self.api("GET", f"/api/folder/{root}?depth=-1").json()
        tops = [f for f in tree["content"]["folders"] if f["name"].startswith("F1-")]
        self.assertEqual([f["name"] for f in tops], ["F1-0", "F1-1"])
        leaves = tops[1]["content"]["folders"]
        self.assertEqual([f["name"] for f in leaves], ["F2-0", "F2-1", "F2-2"])
        files = leaves[0]["content"]["files"]
        self.assertEqual([f["name"] for f in files], ["file-0.txt", "file-1.txt"])
        self.assertEqual(files[0]["hash"], "900150983cd24fb0d6963f7d28e17f72")
        self.assertEqual(files[0]["size"], 3)

    def test_bad_trees_are_refused(self):
        for body in ({"owner": "alice", "fanout": "3"}, {"owner": "alice", "fanout": [-1]},
                     {"owner": "alice", "fanout": [1000, 1000, 10]},
                     {"owner": "nobody", "fanout": [1]},
                     {"owner": "alice", "fanout": [1], "parent": 999999}):
            with self.subTest(body=body):
                self.assertIn(self.emu.control("POST", "tree", body).status, (400, 404))


class TrashTest(EmulatorTest):
    def test_deleted_files_keep_every_version_in_the_trash(self):
        root = self.private_root()
        folder = self.make_folder(root, "Binned")
        alone = self.make_file(root, "alone.txt", b"one")
        self.api("PUT", f"/api/file/{alone['id']}/upload", b"two")
        inside = self.make_file(folder["id"], "inside.txt", b"three")
        kept = self.make_file(root, "kept.txt", b"four")
        self.assertEqual(self.emu.control("GET", "trash").json(), {"files": []})
        self.assertEqual(self.api("DELETE", f"/api/file/{alone['id']}?trash=true&versions=all").status, 204)
        self.assertEqual(self.api("DELETE", f"/api/folder/{folder['id']}").status, 204)
        trashed = self.emu.control("GET", "trash").json()["files"]
        self.assertEqual(trashed, [
            {"id": alone["id"], "name": "alone.txt", "parent_id": root,
             "hashes": [md5(b"two"), md5(b"one"), md5(b"")]},
            {"id": inside["id"], "name": "inside.txt", "parent_id": folder["id"],
             "hashes": [md5(b"three"), md5(b"")]},
        ])
        self.assertNotIn(kept["id"], [f["id"] for f in trashed])


if __name__ == "__main__":
    unittest.main()
