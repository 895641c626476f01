"""Share links, upload links, and contacts with their pictures."""

import hashlib
import unittest

from support import EmulatorTest


class LinkTest(EmulatorTest):
    def setUp(self):
        super().setUp()
        self.folder = self.make_folder(self.private_root(), "S-" + self.id().rsplit(".", 1)[1])
        self.sub = self.make_folder(self.folder["id"], "b")
        self.top_file = self.make_file(self.folder["id"], "a.txt", b"aaa")
        self.deep_file = self.make_file(self.sub["id"], "c.txt", b"cc")
        self.other = self.make_file(self.private_root(), "solo-" + self.folder["name"], b"s")

    def test_share_link_create_and_delete(self):
        body = {"name": "Holiday", "expiration_date": "2030-01-01T00:00:00", "password": "pw",
                "flags": 3, "roots": [{"id": self.other["id"], "type": 1},
                                      {"id": self.folder["id"], "type": 0}]}
        reply = self.api("POST", "/api/share", body)
        self.assertEqual(reply.status, 201, reply.body)
        share = reply.json()
        self.assertEqual((share["name"], share["flags"]), ("Holiday", 3))
        self.assertTrue(share["key"])
        self.assertNotIn("password", share)
        entries = {(r["name"], r["entity_type"]) for r in share["roots"]}
        self.assertEqual(entries, {(self.other["name"], 1),
                                   (self.folder["name"] + "/a.txt", 0),
                                   (self.folder["name"] + "/b/c.txt", 0)})
        for root in share["roots"]:
            self.assertEqual(set(root), {"id", "size", "name", "version", "entity_type"})
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.api("DELETE", f"/api/share/{share['id']}", token=bob).status, 403)
        self.assertEqual(self.api("DELETE", f"/api/share/{share['id']}").status, 204)
        self.assertEqual(self.api("DELETE", f"/api/share/{share['id']}").status, 404)

    def test_share_refusals(self):
        self.assertEqual(self.api("POST", "/api/share", {"roots": []}).status, 400)
        self.assertEqual(self.api("POST", "/api/share", {"roots": [
            {"id": 987654321, "type": 1}]}).status, 404)
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.api("POST", "/api/share", {"roots": [
            {"id": self.folder["id"], "type": 0}]}, token=bob).status, 403)

    def test_share_by_email(self):
        body = {"roots": [{"id": self.top_file["id"], "type": 1}], "object": "Files",
                "content": "Here", "recipients": [{"email": "x@example.test", "phone": "1"}]}
        self.assertEqual(self.api("POST", "/api/share/email", body).status, 201)
        body["recipients"] = []
        self.assertEqual(self.api("POST", "/api/share/email", body).status, 400)

    def test_links_read_back_through_control(self):
        body = {"roots": [{"id": self.top_file["id"], "type": 1}], "password": "s3cret",
                "expiration_date": "2030-02-03T04:05:06", "flags": 4 | 0x10, "object": "Files",
                "content": "Here", "recipients": [{"email": "x@example.test", "phone": "+33 1"},
                                                  {"email": "y@example.test"}]}
        share = self.api("POST", "/api/share/email", body).json()
        kept = [s for s in self.emu.control("GET", "shares").json()["shares"]
                if s["id"] == share["id"]]
        self.assertEqual(len(kept), 1)
        kept = kept[0]
        self.assertEqual((kept["flags"], kept["expiration_date"], kept["object"]),
                         (0x14, "2030-02-03T04:05:06", "Files"))
        self.assertEqual(kept["password_sha256"], hashlib.sha256(b"s3cret").hexdigest())
        self.assertNotIn("password", kept)
        self.assertEqual(kept["recipients"], [{"email": "x@example.test", "phone": "+33 1"},
                                              {"email": "y@example.test", "phone": ""}])
        link = self.api("POST", "/api/ulink", {"folder_id": self.folder["id"],
                                               "expiration_date": "2030-01-01T00:00:00"}).json()
        links = {u["id"]: u for u in self.emu.control("GET", "ulinks").json()["ulinks"]}
        self.assertEqual((links[link["id"]]["folder_id"], links[link["id"]]["expiration_date"]),
                         (self.folder["id"], "2030-01-01T00:00:00"))
        self.api("DELETE", f"/api/ulink/{link['id']}")
        links = {u["id"] for u in self.emu.control("GET", "ulinks").json()["ulinks"]}
        self.assertNotIn(link["id"], links)

    def test_upload_links(self):
        created = self.api("POST", "/api/ulink?_query=ulink.id,ulink.key",
                           {"folder_id": self.folder["id"]})
        self.assertEqual(created.status, 201)
        link = created.json()
        self.assertEqual(set(link), {"id", "key"})
        self.assertEqual(self.api("PUT", f"/api/ulink/{link['id']}?_query=ulink.id",
                                  {"key": "newkey", "expiration_date": "2031-01-01"}).status, 200)
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.api("PUT", f"/api/ulink/{link['id']}", {"key": "k"},
                                  token=bob).status, 403)
        self.assertEqual(self.api("POST", "/api/ulink", {"folder_id": self.folder["id"]},
                                  token=bob).status, 403)
        self.assertEqual(self.api("DELETE", f"/api/ulink/{link['id']}").status, 204)
        self.assertEqual(self.api("DELETE", f"/api/ulink/{link['id']}").status, 404)
        self.assertEqual(self.api("PUT", f"/api/ulink/{link['id']}", {}).status, 404)


class ContactTest(EmulatorTest):
    def test_search_and_pictures(self):
        self.emu.control("POST", "contacts", {"id": "externe_42", "firstname": "Erin",
                                              "lastname": "Outside", "email": "erin@ext.test"})
        reply = self.api("GET", "/api/invite/workflow?search=bob")
        self.assertEqual(reply.status, 200)
        objects = reply.json()["objects"]
        self.assertEqual([o["email"] for o in objects], ["bob@example.test"])
        self.assertEqual(set(objects[0]), {"id", "firstname", "lastname", "phone", "email"})
        self.assertTrue(objects[0]["id"].isdigit())
        outside = self.api("GET", "/api/invite/workflow?search=ERIN").json()["objects"]
        self.assertEqual([o["id"] for o in outside], ["externe_42"])
        self.assertEqual(self.api("GET", "/api/invite/workflow?search=zzzz").json(),
                         {"objects": []})
        picture = self.api("GET", f"/api/user/{objects[0]['id']}/picture")
        self.assertEqual(picture.status, 200)
        self.assertTrue(picture.body.startswith(b"\x89PNG"))
        self.assertEqual(self.api("GET", "/api/user/externe_42/picture").status, 404)


if __name__ == "__main__":
    unittest.main()
