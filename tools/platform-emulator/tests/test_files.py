"""File creation, content upload, reads by id and GUID, versions, paths, rights."""

import os
import unittest
import urllib.parse

from support import EmulatorTest, emulator_module, md5


class FileTest(EmulatorTest):
    def setUp(self):
        super().setUp()
        self.root = self.private_root()
        self.folder = self.make_folder(self.root, "F-" + self.id().rsplit(".", 1)[1])
        self.file = self.make_file(self.folder["id"], "note.txt", b"version one")

    def test_create_empty_file_semantics(self):
        known = self.api("POST", "/api/file", {"name": "copy.txt", "hash": md5(b"version one"),
                                               "parent_id": str(self.folder["id"])})
        self.assertEqual(known.status, 201)
        self.assertEqual((known.json()["hash"], known.json()["size"]),
                         (md5(b"version one"), 11))
        unknown = self.api("POST", "/api/file", {"name": "new.txt", "hash": "1" * 32,
                                                 "parent_id": str(self.folder["id"])})
        self.assertEqual((unknown.status, unknown.json()["hash"]), (201, md5(b"")))
        existing = self.api("POST", "/api/file", {"name": "NOTE.txt", "hash": md5(b""),
                                                  "parent_id": str(self.folder["id"])})
        self.assertEqual(existing.status, 200)
        self.assertEqual(existing.json()["id"], self.file["id"])
        self.assertEqual(existing.json()["hash"], md5(b"version one"))
        self.assertEqual(self.api("POST", "/api/file", {"name": "a|b", "hash": md5(b""),
                                                        "parent_id": str(self.folder["id"])}
                                  ).status, 422)
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.api("POST", "/api/file", {"name": "x", "hash": md5(b""),
                                                        "parent_id": str(self.folder["id"])},
                                  token=bob).status, 403)

    def test_a_hash_never_names_a_file_outside_the_blob_store(self):
        for bad in ("../state.json", "/etc/passwd", "../../" + "0" * 32, "A" * 32):
            with self.subTest(hash=bad):
                reply = self.api("POST", "/api/file", {
                    "name": "probe-" + str(len(bad)), "hash": bad,
                    "parent_id": str(self.folder["id"])})
                self.assertEqual((reply.status, reply.json()["hash"], reply.json()["size"]),
                                 (201, md5(b""), 0))
                download = self.api("GET", f"/api/file/{reply.json()['id']}/download")
                self.assertEqual((download.status, download.body), (200, b""))

    def test_only_exact_digest_names_are_served(self):
        digest = md5(b"version one")
        self.api("GET", f"/api/hash/{self.file['id']}")  # leaves <digest>.blocks beside it
        for number, bad in enumerate((digest + ".blocks", digest + "\n", " " + digest,
                                      digest + "0", digest[:31], "tmp",
                                      digest.upper() + ".blocks")):
            with self.subTest(hash=bad):
                reply = self.api("POST", "/api/file", {
                    "name": f"probe-{number}", "hash": bad,
                    "parent_id": str(self.folder["id"])})
                self.assertEqual((reply.status, reply.json()["hash"], reply.json()["size"]),
                                 (201, md5(b""), 0))
                download = self.api("GET", f"/api/file/{reply.json()['id']}/download")
                self.assertEqual((download.status, download.body), (200, b""))
        blobs = emulator_module("blobs").BlobStore(os.path.join(self.emu.data_dir, "blobs"))
        self.assertTrue(blobs.has(digest))
        for bad in (digest + "\n", digest + ".blocks", digest.upper(), digest[:31] + "g",
                    "\u0660" * 32, digest.encode(), None):
            with self.subTest(name=bad):
                self.assertFalse(blobs.has(bad))
                with self.assertRaises(ValueError):
                    blobs.path(bad)

    def test_upload_content_makes_a_version(self):
        reply = self.api("PUT", f"/api/file/{self.file['id']}/upload", b"version two!")
        self.assertEqual(reply.status, 200)
        self.assertEqual((reply.json()["size"], reply.json()["hash"]), (12, md5(b"version two!")))
        self.assertEqual(self.api("PUT", "/api/file/987654321/upload", b"x").status, 404)

    def test_reads_by_id_and_guid(self):
        fields = ("file.id,file.name,file.parent_id,file.size,file.hash,file.can_download,"
                  "file.can_write,file.can_edit,file.can_delete,file.can_share,"
                  "file.modification,file.creation,file.guid")
        by_id = self.api("GET", f"/api/file/{self.file['id']}?_query={fields}&latest=true")
        self.assertEqual(by_id.status, 200)
        value = by_id.json()
        for name in fields.replace("file.", "").split(","):
            self.assertIn(name, value)
        by_guid = self.api("GET", f"/api/file/{value['guid']}?_query={fields}")
        self.assertEqual(by_guid.json()["id"], self.file["id"])
        self.assertEqual(self.api("GET", f"/api/file/{self.file['id']}?_query=file.guid").json()
                         ["guid"], value["guid"])
        parent = self.api("GET", f"/api/file/{self.file['id']}?_query=file.parent_id").json()
        self.assertEqual(parent["parent_id"], self.folder["id"])
        self.assertNotIn("name", parent)
        some = self.api("GET", f"/api/file/{self.file['id']}?_query=file.name,file.id,"
                               "file.parent_id&latest=true").json()
        self.assertEqual(some["name"], "note.txt")
        self.assertEqual(self.api("GET", "/api/file/987654321").status, 404)
        self.assertEqual(self.api("GET", "/api/file/no-such-guid").status, 404)
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.api("GET", f"/api/file/{self.file['id']}", token=bob).status, 403)
        self.assertEqual(self.api("GET", f"/api/file/{self.file['id']}", token="x").status, 401)

    def test_versions_include_the_current_one_first(self):
        self.api("PUT", f"/api/file/{self.file['id']}/upload", b"version two")
        versions = self.api("GET", f"/api/file/{self.file['id']}/versions").json()
        # The empty first version of the creation call, then the two contents.
        self.assertEqual([v["hash"] for v in versions], [md5(b"version two"),
                                                         md5(b"version one"), md5(b"")])
        ids = self.api("GET", f"/api/file/{self.file['id']}/versions?_query=file.id").json()
        self.assertEqual(ids, [{"id": v["id"]} for v in versions])
        self.assertEqual(self.api("GET", "/api/file/987654321/versions").status, 404)

    def test_path_and_object_path(self):
        relative = f"{self.folder['name']}/note.txt"
        encoded = urllib.parse.quote(relative, safe="")
        reply = self.api("GET", f"/api/path?root={self.root}&path={encoded}")
        self.assertEqual((reply.status, reply.json()["id"]), (200, self.file["id"]))
        self.assertEqual(self.api("GET", "/api/path?root=0&path=nope%2Fx").status, 404)
        objectpath = self.api("GET", f"/api/objectpath?root={self.root}&object_type=Fichier"
                                     f"&object_id={self.file['id']}")
        self.assertEqual(objectpath.json(), {"object": "/" + relative})
        other_root = self.make_folder(self.root, "Elsewhere-" + self.folder["name"])
        self.assertEqual(self.api("GET", f"/api/objectpath?root={other_root['id']}"
                                         f"&object_type=Fichier&object_id={self.file['id']}"
                                  ).status, 404)

    def test_root_zero_is_the_account_root(self):
        # The client sends 0 for its whole-account tree: paths start at the top-level
        # folders, and company or shared ones may sit below a space folder of its naming.
        top = self.api("GET", f"/api/folder/{self.root}?depth=0").json()["name"]
        private_path = f"{top}/{self.folder['name']}/note.txt"
        for pseudo in ("0", "-1", "-2", str(2**64 - 1)):
            with self.subTest(root=pseudo):
                reply = self.api("GET", f"/api/path?root={pseudo}&path="
                                        + urllib.parse.quote(private_path, safe=""))
                self.assertEqual((reply.status, reply.json()["id"]), (200, self.file["id"]))
        folder_path = self.api("GET", f"/api/objectpath?root=0&object_type=Dossier"
                                      f"&object_id={self.folder['id']}")
        self.assertEqual(folder_path.json(), {"object": f"/{top}/{self.folder['name']}"})
        top_path = self.api("GET", f"/api/objectpath?root=0&object_type=Dossier"
                                   f"&object_id={self.root}")
        self.assertEqual(top_path.json(), {"object": "/" + top})
        space = self.emu.control("POST", "spaces", {
            "name": "Space-" + self.folder["name"], "owner": "bob", "kind": "shared",
            "members": {"alice": {"all": True}}}).json()
        record = self.make_file(space["id"], "in-space.txt", b"s")
        self.assertEqual(self.api("GET", f"/api/objectpath?root=0&object_type=Fichier"
                                         f"&object_id={record['id']}").json(),
                         {"object": f"/{space['name']}/in-space.txt"})
        for relative in (f"{space['name']}/in-space.txt",
                         f"Shared space/{space['name']}/in-space.txt"):
            with self.subTest(path=relative):
                reply = self.api("GET", "/api/path?root=0&path="
                                        + urllib.parse.quote(relative, safe=""))
                self.assertEqual((reply.status, reply.json()["id"]), (200, record["id"]))
        # The private root is never below a space folder.
        self.assertEqual(self.api("GET", "/api/path?root=0&path=" + urllib.parse.quote(
            f"Shared space/{private_path}", safe="")).status, 404)

    def test_path_with_encoded_utf8_space_and_plus(self):
        name = "Résumé 1+1 & co.txt"
        record = self.make_file(self.folder["id"], name, b"r")
        relative = f"{self.folder['name']}/{name}"
        # Every byte but A-Z a-z 0-9 - . _ ~ is %XX, "/" included.
        encoded = urllib.parse.quote(relative, safe="-._~")
        self.assertIn("%2F", encoded)
        reply = self.api("GET", f"/api/path?root={self.root}&path={encoded}")
        self.assertEqual((reply.status, reply.json()["id"]), (200, record["id"]))

    def test_rights_and_latest(self):
        rights = self.api("GET", f"/api/rights/{self.folder['id']}").json()
        self.assertEqual(rights[0]["None"], False)
        self.assertTrue(all(rights[0][k] for k in ("Read", "Write", "Download", "Edit",
                                                   "Delete", "Share")))
        bob = self.emu.sign_in("bob")
        self.assertTrue(self.api("GET", f"/api/rights/{self.folder['id']}", token=bob)
                        .json()[0]["None"])
        latest = self.api("GET", "/api/sync/").json()["latest"]
        self.make_folder(self.folder["id"], "one-more")
        self.assertEqual(self.api("GET", "/api/sync/").json()["latest"], latest + 1)

    def test_delete_file_statuses(self):
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.api("DELETE", f"/api/file/{self.file['id']}?trash=true"
                                            "&versions=all", token=bob).status, 403)
        self.emu.as_user("alice", "PUT", f"/api/lock/{self.file['id']}")
        self.emu.control("PUT", "rights", {"folder": self.folder["id"], "login": "bob",
                                           "rights": {"all": True}})
        self.assertEqual(self.api("DELETE", f"/api/file/{self.file['id']}?trash=true",
                                  token=bob).status, 409)
        self.assertEqual(self.api("DELETE", f"/api/file/{self.file['id']}?trash=true"
                                            "&versions=all").status, 204)
        self.assertEqual(self.api("DELETE", f"/api/file/{self.file['id']}?trash=true").status,
                         404)


if __name__ == "__main__":
    unittest.main()
