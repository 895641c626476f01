"""Root listing, folder listings and their depth, reads, roots, create/delete/move."""

import unittest

from support import EmulatorTest, md5

RIGHTS = ("can_read", "can_download", "can_write", "can_edit", "can_delete", "can_share")


def depth_of(node):
    """How many levels carry a "content" member."""
    if "content" not in node:
        return 0
    return 1 + max([depth_of(child) for child in node["content"].get("folders", [])] or [0])


class FolderTest(EmulatorTest):
    def setUp(self):
        super().setUp()
        self.root = self.private_root()
        self.a = self.make_folder(self.root, "A-" + self.id().rsplit(".", 1)[1])
        self.b = self.make_folder(self.a["id"], "B")
        self.c = self.make_folder(self.b["id"], "C")
        self.make_file(self.c["id"], "deep.txt", b"deep")

    def test_depth_semantics(self):
        # depth 0 and 1: the folder and its direct content; d: content down to level d-1.
        for depth, levels in [(0, 1), (1, 1), (2, 2), (3, 3), (-1, 3)]:
            with self.subTest(depth=depth):
                reply = self.api("GET", f"/api/folder/{self.a['id']}?depth={depth}")
                self.assertEqual(reply.status, 200)
                self.assertEqual(depth_of(reply.json()), levels)
        whole = self.api("GET", f"/api/folder/{self.a['id']}?depth=-1").json()
        deep = whole["content"]["folders"][0]["content"]["folders"][0]["content"]["files"][0]
        self.assertEqual(deep["name"], "deep.txt")
        self.assertEqual(deep["hash"], md5(b"deep"))

    def test_root_listing_and_placement_members(self):
        for pseudo_query in ("/api/folders?depth=0", "/api/folders?depth=0&_query=folder.id,"
                             "folder.name,folder.owner_id,folder.flags"):
            reply = self.api("GET", pseudo_query)
            self.assertEqual(reply.status, 200)
            tops = reply.json()
            self.assertIsInstance(tops, list)
            mine = [t for t in tops if t["id"] == self.root][0]
            self.assertEqual(mine["flags"], 6)
            self.assertEqual(mine["owner_id"], self.api("GET", "/api/account").json()["id"])
            self.assertNotIn("content", mine)
        full = [t for t in self.api("GET", "/api/folders?depth=2").json()
                if t["id"] == self.root][0]
        self.assertEqual(full["path"], "/")
        names = [f["name"] for f in full["content"]["folders"]]
        self.assertIn(self.a["name"], names)

    def test_query_selects_members(self):
        reply = self.api("GET", f"/api/folder/{self.a['id']}?depth=0&_query=folder.id,"
                                "folder.name,folder.folders")
        value = reply.json()
        self.assertEqual(set(value), {"id", "name", "content"})
        self.assertEqual(set(value["content"]), {"folders"})
        self.assertEqual(set(value["content"]["folders"][0]), {"id", "name"})

    def test_head_exists(self):
        ok = self.emu.request("HEAD", f"/api/folder/{self.b['id']}?depth=0&_query=folder.id",
                              token=self.token)
        self.assertEqual((ok.status, ok.body), (200, b""))
        self.assertEqual(self.emu.request("HEAD", "/api/folders?depth=0&_query=folder.id",
                                          token=self.token).status, 200)
        self.assertEqual(self.emu.request("HEAD", "/api/folder/987654321?depth=0",
                                          token=self.token).status, 404)

    def test_path_fields_and_parent(self):
        # The ids above the folder, top first: the client appends the folder's own id and
        # finds the sync root whose id is one of the parts.
        path = self.api("GET", f"/api/folder/{self.c['id']}?depth=0&_query=file.path").json()
        self.assertEqual(path, {"path": f"/{self.root}/{self.a['id']}/{self.b['id']}/"})
        parts = [p for p in (path["path"] + f"{self.c['id']}/").split("/") if p]
        self.assertEqual(parts, [str(i) for i in (self.root, self.a["id"], self.b["id"],
                                                   self.c["id"])])
        top = self.api("GET", f"/api/folder/{self.root}?depth=0&_query=file.path").json()
        self.assertEqual(top, {"path": "/"})
        fields = self.api("GET", f"/api/folder/{self.a['id']}?depth=1&_query=folder.name,"
                                 "folder.id,folder.flags,folder.nb_folders,folder.can_write,"
                                 "folder.folders").json()
        self.assertEqual(fields["nb_folders"], 1)
        self.assertTrue(fields["can_write"])
        self.assertEqual(fields["content"]["folders"][0]["name"], "B")
        parent = self.api("GET", f"/api/folder/{self.b['id']}?depth=0").json()["parent_id"]
        self.assertEqual(parent, self.a["id"])
        for bad in ("0", "-1"):
            self.assertEqual(self.api("GET", f"/api/folder/{bad}?depth=0").status, 404)

    def test_refusals_for_another_user(self):
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.api("GET", f"/api/folder/{self.a['id']}?depth=0",
                                  token=bob).status, 403)
        self.assertEqual(self.api("GET", f"/api/folder/{self.a['id']}?depth=0",
                                  token="bad").status, 401)
        self.assertEqual(self.api("POST", "/api/folder", {"name": "x",
                                                          "parent_id": str(self.a["id"])},
                                  token=bob).status, 403)

    def test_roots(self):
        name = "Roots-" + self.a["name"]
        company = self.emu.control("POST", "spaces", {
            "name": "Co-" + name, "owner": "bob", "kind": "company",
            "members": {"alice": {"all": True}}}).json()
        shared = self.emu.control("POST", "spaces", {
            "name": "Sh-" + name, "owner": "bob", "kind": "shared",
            "members": {"alice": {"can_read": True}}}).json()
        bobs_private = self.emu.as_user("bob", "GET", "/api/account").json()["roots"][0]
        self.emu.control("PUT", "rights", {"folder": bobs_private, "login": "alice",
                                           "rights": {"can_read": True}})
        self.addCleanup(self.emu.control, "PUT", "rights",
                        {"folder": bobs_private, "login": "alice", "rights": None})
        reply = self.api("GET", "/api/roots?mode")
        self.assertEqual(reply.status, 200)
        roots = reply.json()
        # One root per kind, each with the folders the client places under it: the private
        # root's own folders, the company and shared spaces' top-level folders.
        self.assertEqual([r["type"] for r in roots], ["private", "company", "shared"])
        private, company_root, shared_root = roots
        self.assertEqual(private["id"], self.root)
        self.assertIn(self.a["name"], [f["name"] for f in private["content"]["folders"]])
        self.assertIn(company["id"], [f["id"] for f in company_root["content"]["folders"]])
        shared_ids = [f["id"] for f in shared_root["content"]["folders"]]
        self.assertIn(shared["id"], shared_ids)
        self.assertIn(bobs_private, shared_ids)
        self.assertNotIn(self.root, shared_ids + [f["id"] for f in
                                                 company_root["content"]["folders"]])

    def test_create_statuses(self):
        created = self.api("POST", "/api/folder", {"name": "New", "parent_id": str(self.a["id"])})
        self.assertEqual(created.status, 201)
        again = self.api("POST", "/api/folder", {"name": "NEW", "parent_id": str(self.a["id"])})
        self.assertEqual(again.status, 200)
        self.assertEqual(again.json()["name"], "New")
        self.assertEqual(again.json()["id"], created.json()["id"])
        for name in ("", "..", "a/b", "x:y"):
            with self.subTest(name=name):
                self.assertEqual(self.api("POST", "/api/folder", {
                    "name": name, "parent_id": str(self.a["id"])}).status, 422)
        at_root = self.api("POST", "/api/folder", {"name": "Top-" + self.a["name"],
                                                   "parent_id": "0"})
        self.assertEqual(at_root.json()["parent_id"], self.root)

    def test_name_lengths_count_utf8_bytes(self):
        # 255 bytes at most, whatever the number of characters (or UTF-16 units).
        cases = [("a" * 255, True), ("a" * 256, False), ("\u00e9" * 127, True),
                 ("\u00e9" * 128, False), ("\u20ac" * 85, True), ("\u20ac" * 86, False),
                 ("\U0001F600" * 63, True), ("\U0001F600" * 64, False)]
        record = self.make_file(self.a["id"], "to-rename.txt", b"")
        for name, allowed in cases:
            with self.subTest(characters=len(name), bytes=len(name.encode("utf-8"))):
                created = self.api("POST", "/api/folder", {"name": name,
                                                           "parent_id": str(self.a["id"])})
                self.assertEqual(created.status, 201 if allowed else 422)
                renamed = self.api("PUT", f"/api/file/{record['id']}", {"name": name})
                self.assertEqual(renamed.status, 200 if allowed else 422)

    def test_lone_surrogates_are_refused_and_listings_keep_working(self):
        body = ('{"name":"bad\\udce9","parent_id":"%d"}' % self.a["id"]).encode()
        self.assertEqual(self.api("POST", "/api/folder", body, {
            "Content-Type": "application/json; charset=utf-8"}).status, 400)
        self.assertEqual(self.emu.control("POST", "users", b'{"login":"\\ud800","password":"p"}')
                         .status, 400)
        self.assertEqual(self.api("GET", f"/api/folder/{self.a['id']}?depth=-1").status, 200)

    def test_quota_refuses_with_507(self):
        holder = self.make_folder(self.a["id"], "Quota")
        self.emu.control("PUT", "folder-quota", {"folder": holder["id"], "quota": 3})
        created = self.api("POST", "/api/file", {"name": "big", "hash": "0" * 32,
                                                 "parent_id": str(holder["id"])}).json()
        reply = self.api("PUT", f"/api/file/{created['id']}/upload", b"12345")
        self.assertEqual(reply.status, 507)

    def test_rename_move_and_delete(self):
        renamed = self.api("PUT", f"/api/folder/{self.c['id']}", {"name": "C2"})
        self.assertEqual((renamed.status, renamed.json()["name"]), (200, "C2"))
        moved = self.api("PUT", f"/api/folder/{self.c['id']}", {"parent_id": self.a["id"]})
        self.assertEqual((moved.status, moved.json()["parent_id"]), (200, self.a["id"]))
        into_itself = self.api("PUT", f"/api/folder/{self.a['id']}", {"parent_id": self.c["id"]})
        self.assertEqual(into_itself.status, 409)
        self.assertEqual(self.api("PUT", "/api/folder/987654321", {"name": "x"}).status, 404)
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.api("PUT", f"/api/folder/{self.c['id']}", {"name": "y"},
                                  token=bob).status, 403)
        self.assertEqual(self.api("DELETE", f"/api/folder/{self.c['id']}?trash=true",
                                  token=bob).status, 403)
        self.assertEqual(self.api("DELETE", f"/api/folder/{self.c['id']}?trash=true").status, 204)
        self.assertEqual(self.api("GET", f"/api/folder/{self.c['id']}?depth=0").status, 404)
        self.assertEqual(self.api("DELETE", f"/api/folder/{self.c['id']}?trash=false").status,
                         404)
        self.assertEqual(self.api("DELETE", f"/api/folder/{self.root}?trash=true").status, 403)

    def test_move_to_pseudo_root_ids(self):
        for pseudo in (0, 18446744073709551615):
            with self.subTest(pseudo=pseudo):
                moved = self.api("PUT", f"/api/folder/{self.b['id']}", {"parent_id": pseudo})
                self.assertEqual(moved.json()["parent_id"], self.root)
                self.api("PUT", f"/api/folder/{self.b['id']}", {"parent_id": self.a["id"]})
        self.assertEqual(self.api("PUT", f"/api/folder/{self.b['id']}",
                                  {"parent_id": 18446744073709551613}).status, 403)


if __name__ == "__main__":
    unittest.main()
