"""The look-ups by name and the route table give what a scan of everything would give."""

import random
import shutil
import tempfile
import unittest

from support import emulator_module


class NameIndexTest(unittest.TestCase):
    def setUp(self):
        self.store_module = emulator_module("store")
        self.model = emulator_module("model")
        self.data_dir = tempfile.mkdtemp(prefix="kv-emu-index-")
        self.addCleanup(shutil.rmtree, self.data_dir, True)

    @staticmethod
    def scanned(items, parent_id, name):
        found = [item for item in items
                 if item["parent_id"] == parent_id and not item.get("trashed")
                 and item["name"].casefold() == name.casefold()]
        return min(found, key=lambda item: item["id"]) if found else None

    def test_random_changes_keep_the_index_equal_to_a_scan(self):
        store = self.store_module.Store(self.data_dir)
        engine = random.Random(7)
        names = ["a.txt", "A.TXT", "b.txt", "Straße", "STRASSE", "c"]
        parents = [1, 2, 3]
        for step in range(600):
            files = [r for r in store.files.values() if not r.get("trashed")]
            folders = [f for f in store.folders.values() if not f.get("trashed")]
            action = engine.choice(["add", "add", "rename", "move", "trash"])
            if action == "add" or not files or not folders:
                item = {"id": store.new_id(), "parent_id": engine.choice(parents),
                        "name": engine.choice(names)}
                if engine.random() < 0.5:
                    store.add_folder(item)
                else:
                    item["guid"] = f"g-{item['id']}"
                    store.add_file(item)
                continue
            record, folder = engine.choice(files), engine.choice(folders)
            if action == "rename":
                store.rename_file(record, engine.choice(names))
                store.rename_folder(folder, engine.choice(names))
            elif action == "move":
                store.reparent_file(record, engine.choice(parents))
                store.reparent_folder(folder, engine.choice(parents))
            else:
                store.trash_file(record)
                store.trash_folder(folder)
            for parent_id in parents:
                for name in names + ["missing"]:
                    self.assertIs(self.model.find_file(store, parent_id, name),
                                  self.scanned(store.files.values(), parent_id, name), step)
                    self.assertIs(self.model.find_subfolder(store, parent_id, name),
                                  self.scanned(store.folders.values(), parent_id, name), step)


class RouterTest(unittest.TestCase):
    def setUp(self):
        self.routing = emulator_module("routing")

    def test_the_first_added_route_that_matches_wins_whatever_its_literal_start(self):
        router = self.routing.Router()
        routes = [
            ("GET", r"/api/(?P<kind>[a-z]+)/(?P<id>\d+)", "any kind"),
            ("GET", r"/api/file/(?P<id>\d+)", "file"),
            ("GET", r"/api/file/(?P<id>\d+)/download", "download"),
            ("PUT", r"/api/file/(?P<id>\d+)", "change"),
            ("GET", r"/api/sync/?", "latest"),
            ("GET", r"/api/sync/event/(?P<n>-?\d+)", "events"),
            ("HEAD", r"/api/head/(?P<id>\d+)", "head"),
            ("GET", r"/api/head/(?P<id>\d+)", "get"),
            ("GET", r"/version", "version"),
            ("GET", r"(?P<any>/misc/.*)", "misc"),
        ]
        for method, pattern, name in routes:
            router.add(method, pattern, name)
        cases = [
            ("GET", "/api/file/12", "any kind", {"kind": "file", "id": "12"}),
            ("GET", "/api/file/12/download", "download", {"id": "12"}),
            ("PUT", "/api/file/12", "change", {"id": "12"}),
            ("GET", "/api/sync", "latest", {}),
            ("GET", "/api/sync/", "latest", {}),
            ("GET", "/api/sync/event/-3", "events", {"n": "-3"}),
            ("HEAD", "/api/head/4", "head", {"id": "4"}),
            ("HEAD", "/api/file/4/download", "download", {"id": "4"}),
            ("GET", "/version", "version", {}),
            ("GET", "/misc/a/b", "misc", {"any": "/misc/a/b"}),
        ]
        for method, path, name, params in cases:
            route, found = router.find(method, path)
            self.assertIsNotNone(route, path)
            self.assertEqual((route.handler, found), (name, params), path)
        for method, path, allowed in [("DELETE", "/api/file/12", {"GET", "PUT"}),
                                      ("GET", "/api/files/x", set()), ("GET", "/", set()),
                                      ("GET", "", set()), ("POST", "/version", {"GET"})]:
            self.assertEqual(router.find(method, path), (None, allowed), path)


class RequestLogTest(unittest.TestCase):
    def setUp(self):
        self.request_log = emulator_module("request_log")
        self.routing = emulator_module("routing")

    def logged(self, log, size):
        entry = log.begin(self.routing.Request("PUT", "/api/x", "HTTP/1.1", [], {}))
        entry.capture(memoryview(b"b" * size))
        return entry

    def test_the_oldest_bodies_go_first_and_the_oldest_entries_past_the_count(self):
        log = self.request_log.RequestLog(body_cap=10, keep=4, budget=25)
        entries = [self.logged(log, size) for size in (10, 10, 4, 10)]
        self.assertEqual([e.body_dropped for e in entries], [True, False, False, False])
        self.assertEqual(log.kept_bytes, 24)
        entries.append(self.logged(log, 10))  # the first one leaves the log
        self.assertEqual([e["seq"] for e in log.describe(0, False)], [2, 3, 4, 5])
        self.assertEqual([e.body_dropped for e in entries], [True, True, False, False, False])
        self.assertEqual(log.kept_bytes, 24)
        log.clear()
        self.assertEqual((log.describe(), log.kept_bytes), ([], 0))
        entries.append(self.logged(log, 10))
        self.assertEqual(log.kept_bytes, 10)


if __name__ == "__main__":
    unittest.main()
