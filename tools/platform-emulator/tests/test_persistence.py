"""The state survives a restart: users, tokens, folders, contents, events, upload sessions."""

import errno
import json
import os
import shutil
import tempfile
import threading
import unittest
from unittest import mock

from support import END, Emulator, add_record, emulator_module, header_new, md5


def whole_state_text(store):
    """The state file's text as one encoding of the whole state writes it."""
    return json.dumps({
        "next_id": store.next_id,
        "next_event_id": store.next_event_id,
        "users": list(store.users.values()),
        "folders": list(store.folders.values()),
        "files": list(store.files.values()),
        "rights": [{"folder_id": f, "user_id": u, "rights": r}
                   for (f, u), r in store.rights.items()],
        "events": store.events,
        "shares": list(store.shares.values()),
        "ulinks": list(store.ulinks.values()),
        "tokens": store.tokens,
        "oauth_codes": store.oauth_codes,
        "contacts": store.contacts,
        "settings": store.settings,
    }, ensure_ascii=False, separators=(",", ":"))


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
                # The session loaded at the start leaves no file behind once complete.
                self.assertEqual(os.listdir(os.path.join(second.data_dir, "uploads")), [])
                # New ids never reuse old ones.
                again = second.request("POST", "/api/folder", {"name": "After",
                                                               "parent_id": str(root)},
                                       token=token).json()
                self.assertGreater(again["id"], rest.json()["file"]["id"] - 1)
            finally:
                second.stop()
        finally:
            first.cleanup()


class StateFileTest(unittest.TestCase):
    """The state file stays loadable whatever happens during a save."""

    def setUp(self):
        self.store_module = emulator_module("store")
        self.data_dir = tempfile.mkdtemp(prefix="kv-emu-state-")
        self.addCleanup(shutil.rmtree, self.data_dir, True)
        self.state_path = os.path.join(self.data_dir, "state.json")

    def test_a_save_failing_part_way_leaves_the_last_good_state(self):
        store = self.store_module.Store(self.data_dir)
        store.settings["event_page_size"] = 7
        store.flush()
        store.settings["event_page_size"] = 9

        def disk_full_half_way(handle, text):
            handle.write(text[:len(text) // 2])
            handle.flush()
            raise OSError(errno.ENOSPC, "No space left on device")

        with mock.patch.object(self.store_module, "write_text", disk_full_half_way):
            with self.assertRaises(OSError):
                store.flush()
        self.assertEqual(sorted(os.listdir(self.data_dir)), ["blobs", "state.json"])
        self.assertEqual(self.store_module.Store(self.data_dir).settings["event_page_size"], 7)
        store.flush()
        self.assertEqual(self.store_module.Store(self.data_dir).settings["event_page_size"], 9)

    def test_the_new_state_is_on_disk_before_it_replaces_the_old(self):
        store = self.store_module.Store(self.data_dir)
        calls = []
        real_fsync, real_replace = os.fsync, os.replace

        def fsync(fd):
            calls.append(("fsync", os.readlink(f"/proc/self/fd/{fd}")))
            real_fsync(fd)

        def replace(source, target):
            calls.append(("replace", os.path.realpath(source), os.path.realpath(target)))
            real_replace(source, target)

        with mock.patch.object(os, "fsync", fsync), mock.patch.object(os, "replace", replace):
            store.flush()
        renames = [call for call in calls if call[0] == "replace"]
        self.assertEqual(len(renames), 1, calls)
        _, temp, target = renames[0]
        self.assertEqual(target, os.path.realpath(self.state_path))
        rename_at = calls.index(renames[0])
        self.assertIn(("fsync", temp), calls[:rename_at])  # the content first
        self.assertIn(("fsync", os.path.realpath(self.data_dir)), calls[rename_at:])


    def test_requests_go_on_while_a_save_is_written(self):
        store = self.store_module.Store(self.data_dir)
        writing = threading.Event()
        release = threading.Event()

        def slow_disk(handle, text):
            writing.set()
            release.wait(10)
            handle.write(text)

        with mock.patch.object(self.store_module, "write_text", slow_disk):
            saver = threading.Thread(target=store.flush)
            saver.start()
            try:
                self.assertTrue(writing.wait(10))
                # What a request does: take the state's lock, change it, ask for a save.
                self.assertTrue(store.lock.acquire(timeout=2))
                store.settings["event_page_size"] = 11
                store.lock.release()
            finally:
                release.set()
                saver.join(10)
        self.assertEqual(self.store_module.Store(self.data_dir).settings["event_page_size"], 100)
        store.flush()
        self.assertEqual(self.store_module.Store(self.data_dir).settings["event_page_size"], 11)

    def test_a_save_encodes_only_what_changed_and_writes_the_whole_state(self):
        model = emulator_module("model")
        store = self.store_module.Store(self.data_dir)
        store.save = lambda: None  # the test's own flushes are the only saves
        alice = model.create_user(store, "alice", "pw")
        folder, _ = model.create_folder(store, alice, model.private_root(store, alice)["id"],
                                        "Kept")
        empty = md5(b"")
        records = [model.new_file(store, alice, folder, f"f-{n}.bin", empty, 0)
                   for n in range(200)]
        store.flush()
        # Each change, through the model or straight into the records, with the records a
        # save must encode again: the file and, when there is one, its event.
        changes = [
            ("rename", lambda: model.rename_file(store, alice, records[0]["id"], "r.bin"), 2),
            ("new version", lambda: model.add_version(store, alice, records[1], empty, 0), 2),
            ("lock", lambda: model.lock_file(store, alice, records[2]["id"]), 2),
            ("nested value", lambda: records[3]["versions"][-1].update(size=7), 1),
            ("new member", lambda: records[4].update(note="x"), 1),
            ("deletion", lambda: model.delete_file(store, alice, records[5]["id"]), 2),
            ("record gone", lambda: store.files.pop(records[6]["id"]), 0),
            ("setting", lambda: store.settings.update(event_page_size=3), 0),
            ("nothing", lambda: None, 0),
        ]
        for name, change, encoded in changes:
            with self.subTest(name):
                before = store.records_encoded()
                change()
                store.flush()
                with open(self.state_path, encoding="utf-8") as handle:
                    self.assertEqual(handle.read(), whole_state_text(store))
                self.assertEqual(store.records_encoded() - before, encoded)
        reloaded = self.store_module.Store(self.data_dir)
        self.assertEqual(reloaded.files, store.files)
        self.assertEqual(reloaded.events, store.events)
        self.assertEqual(reloaded.settings["event_page_size"], 3)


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
