"""The state survives a restart: users, tokens, folders, contents, events, upload sessions."""

import os
import unittest

from support import END, Emulator, add_record, header_new, md5


class PersistenceTest(unittest.TestCase):
    def test_restart_keeps_everything(self):
        first = Emulator().start()
        try:
            token = first.sign_in("alice")
            root = first.request("GET", "/api/account", token=token).json()["roots"][0]
            folder = first.request("POST", "/api/folder", {"name": "Kept", "parent_id": str(root)},
                                   token=token).json()
            record = first.request("POST", "/api/file", {"name": "k.bin", "hash": md5(b""),
                                                         "parent_id": str(folder["id"])},
                                   token=token).json()
            content = os.urandom(70000)
            first.request("PUT", f"/api/file/{record['id']}/upload", content, token=token)
            first.control("POST", "users", {"login": "zoe", "password": "pw"})
            first.control("PUT", "settings", {"event_page_size": 7})
            # A cut-off upload leaves a session behind.
            partial = os.urandom(40000)
            stream = header_new(folder["id"], "p.bin", md5(partial), len(partial)) + \
                add_record(0, partial) + END
            first.control("POST", "faults", {"method": "PUT", "path": "/api/sync/upload/.*",
                                             "cut_request": 12345, "times": 1})
            try:
                first.request("PUT", "/api/sync/upload/" + "s" * 32, stream,
                              {"Token": token})
            except (ConnectionError, OSError):
                pass
            latest = first.request("GET", "/api/sync/", token=token).json()["latest"]
            first.stop()

            second = Emulator(data_dir=first.data_dir).start()
            try:
                self.assertNotEqual(second.control_token, first.control_token)
                account = second.request("GET", "/api/account", token=token)
                self.assertEqual(account.status, 200)
                listing = second.request("GET", f"/api/folder/{folder['id']}?depth=0",
                                         token=token).json()
                self.assertEqual([f["name"] for f in listing["content"]["files"]], ["k.bin"])
                download = second.request("GET", f"/api/file/{record['id']}/download",
                                          token=token)
                self.assertEqual(download.body, content)
                self.assertEqual(second.sign_in("zoe", "pw") != "", True)
                self.assertEqual(second.control("GET", "settings").json()["event_page_size"], 7)
                self.assertEqual(second.request("GET", "/api/sync/", token=token)
                                 .json()["latest"], latest)
                check = second.request("POST", "/api/sync/check", {
                    "md5": md5(partial), "task": "s" * 32, "parentFolder": str(folder["id"]),
                    "name": "p.bin", "size": str(len(partial))}, token=token)
                self.assertEqual((check.status, check.json()), (206, {"task": {"length": 12345}}))
                rest = second.request("PUT", "/api/sync/upload/" + "s" * 32, stream[12345:],
                                      {"Token": token})
                self.assertEqual(rest.status, 200, rest.body)
                self.assertEqual(rest.json()["file"]["hash"], md5(partial))
                # New ids never reuse old ones.
                again = second.request("POST", "/api/folder", {"name": "After",
                                                               "parent_id": str(root)},
                                       token=token).json()
                self.assertGreater(again["id"], rest.json()["file"]["id"] - 1)
            finally:
                second.stop()
        finally:
            first.cleanup()


class WritesTest(unittest.TestCase):
    def test_nothing_is_written_beside_the_sources(self):
        program_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

        def files():
            found = set()
            for folder, dirs, names in os.walk(program_dir):
                dirs[:] = [d for d in dirs if d != "tests"]
                found.update(os.path.join(folder, n) for n in names)
            return found

        before = files()
        saved = os.environ.pop("PYTHONDONTWRITEBYTECODE", None)
        try:
            emulator = Emulator(tls=True).start()
        finally:
            if saved is not None:
                os.environ["PYTHONDONTWRITEBYTECODE"] = saved
        try:
            emulator.sign_in("alice")
        finally:
            emulator.cleanup()
        self.assertEqual(files() - before, set())


if __name__ == "__main__":
    unittest.main()
