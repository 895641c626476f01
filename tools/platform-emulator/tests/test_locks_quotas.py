"""Lock listing, lock and unlock, and quotas."""

import unittest

from support import EmulatorTest


class LockQuotaTest(EmulatorTest):
    def setUp(self):
        super().setUp()
        self.root = self.private_root()
        self.folder = self.make_folder(self.root, "L-" + self.id().rsplit(".", 1)[1])
        self.file = self.make_file(self.folder["id"], "doc.odt", b"12345")
        self.emu.control("PUT", "rights", {"folder": self.folder["id"], "login": "bob",
                                           "rights": {"can_read": True, "can_write": True,
                                                      "can_download": True}})
        self.bob = self.emu.sign_in("bob")

    def test_lock_unlock_and_listing(self):
        self.assertEqual(self.api("PUT", f"/api/lock/{self.file['id']}", b"").status, 200)
        locks = self.api("GET", f"/api/locks/{self.folder['id']}").json()
        self.assertEqual(len(locks), 1)
        entry = locks[0]
        self.assertEqual(set(entry), {"file", "owner_id", "readable", "writeable", "owner"})
        self.assertEqual((entry["file"], entry["owner"]), (self.file["id"], "alice"))
        self.assertIn(self.file["id"], [e["file"] for e in self.api("GET", "/api/locks/0").json()])
        lock = self.api("GET", f"/api/file/{self.file['id']}").json()["lock"]
        self.assertEqual(lock["owner"], "alice")
        # Locked by someone else: 423 on lock and on writes.
        self.assertEqual(self.api("PUT", f"/api/lock/{self.file['id']}", b"",
                                  token=self.bob).status, 423)
        self.assertEqual(self.api("PUT", f"/api/file/{self.file['id']}/upload", b"x",
                                  token=self.bob).status, 423)
        self.assertEqual(self.api("DELETE", f"/api/lock/{self.file['id']}",
                                  token=self.bob).status, 423)
        self.assertEqual(self.api("DELETE", f"/api/lock/{self.file['id']}?all").status, 204)
        # "?all" removes the lock whoever set it, for a user who may write the file.
        self.api("PUT", f"/api/lock/{self.file['id']}", b"")
        self.assertEqual(self.api("POST", "/api/file", {"name": "doc.odt", "hash": "0" * 32,
                                                        "parent_id": str(self.folder["id"])},
                                  token=self.bob).status, 423)
        self.assertEqual(self.api("DELETE", f"/api/lock/{self.file['id']}?all",
                                  token=self.bob).status, 204)
        self.assertEqual(self.api("GET", f"/api/locks/{self.folder['id']}").json(), [])
        self.assertEqual(self.api("GET", f"/api/file/{self.file['id']}").json()["lock"], {})

    def test_lock_refusals(self):
        self.emu.control("PUT", "rights", {"folder": self.folder["id"], "login": "bob",
                                           "rights": {"can_read": True}})
        self.assertEqual(self.api("PUT", f"/api/lock/{self.file['id']}", b"",
                                  token=self.bob).status, 403)
        self.api("PUT", f"/api/lock/{self.file['id']}", b"")
        self.assertEqual(self.api("DELETE", f"/api/lock/{self.file['id']}?all",
                                  token=self.bob).status, 403)
        self.assertEqual(self.api("PUT", "/api/lock/987654321", b"").status, 404)
        self.assertEqual(self.api("GET", "/api/locks/987654321").status, 404)
        carol = self.emu.control("POST", "users", {"login": "carol-" + self.id()[-6:],
                                                   "password": "pw"}).json()
        carol_token = self.emu.sign_in(carol["login"], "pw")
        self.assertEqual(self.api("GET", f"/api/locks/{self.folder['id']}",
                                  token=carol_token).status, 403)
        self.emu.control("POST", "faults", {"method": "PUT", "path": r"/api/lock/\d+",
                                            "status": 402, "times": 1})
        self.assertEqual(self.api("PUT", f"/api/lock/{self.file['id']}", b"").status, 402)

    def test_quotas(self):
        self.emu.control("PUT", "settings", {"platform_quota": 10**9})
        self.emu.control("PUT", "users/alice", {"quota": 10**6})
        self.emu.control("PUT", "folder-quota", {"folder": self.folder["id"], "quota": 100})
        try:
            plain = self.api("GET", "/api/quotas").json()
            self.assertEqual(set(plain), {"platform", "user"})
            self.assertEqual(plain["platform"]["quota"], 10**9)
            self.assertEqual(plain["user"]["quota"], 10**6)
            self.assertGreaterEqual(plain["user"]["used"], 5)
            sub = self.make_folder(self.folder["id"], "sub")
            with_folder = self.api("GET", f"/api/quotas?folder={sub['id']}").json()
            self.assertEqual(with_folder["folder"], {"quota": 100, "used": 5,
                                                     "folder": self.folder["id"]})
            free = self.api("GET", f"/api/quotas?folder={self.root}").json()["folder"]
            self.assertIsNone(free["quota"])
            self.assertIsNone(free["folder"])
            self.assertEqual(self.api("GET", "/api/quotas?folder=987654321").status, 404)
        finally:
            self.emu.control("PUT", "settings", {"platform_quota": None})
            self.emu.control("PUT", "users/alice", {"quota": None})


if __name__ == "__main__":
    unittest.main()
