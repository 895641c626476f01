"""Numbered events for every change, paging with "resume", the blocking poll."""

import threading
import time
import unittest

from support import EmulatorTest


class EventTest(EmulatorTest):
    def setUp(self):
        super().setUp()
        self.emu.control("PUT", "settings", {"event_page_size": 100, "event_hold_seconds": 30})
        self.next = self.api("GET", "/api/sync/").json()["latest"] + 1

    def events(self, first=None, token=None):
        reply = self.api("GET", f"/api/sync/event/{first or self.next}/non-blocking",
                         headers={"Accept-Language": "fr"}, token=token)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()["events"]

    def pairs(self, first=None, token=None):
        return [(e["action"], e["type"]) for e in self.events(first, token)]

    def test_changes_by_another_user_reach_alice(self):
        space = self.emu.control("POST", "spaces", {
            "name": "Team-" + self.id()[-8:], "kind": "shared", "owner": "bob",
            "members": {"alice": {"can_read": True, "can_download": True}}}).json()
        self.assertEqual(space["flags"], 4)
        start = self.api("GET", "/api/sync/").json()["latest"] + 1
        bob = "bob"
        folder = self.emu.as_user(bob, "POST", "/api/folder",
                                  {"name": "Plans", "parent_id": str(space["id"])}).json()
        created = self.emu.as_user(bob, "POST", "/api/file", {
            "name": "p.txt", "hash": "0" * 32, "parent_id": str(folder["id"])}).json()
        self.emu.as_user(bob, "PUT", f"/api/file/{created['id']}/upload", b"plan")
        self.emu.as_user(bob, "PUT", f"/api/lock/{created['id']}")
        self.emu.as_user(bob, "DELETE", f"/api/lock/{created['id']}?all")
        self.emu.as_user(bob, "PUT", f"/api/folder/{folder['id']}", {"name": "Plans2"})
        self.emu.as_user(bob, "DELETE", f"/api/file/{created['id']}?trash=true")
        self.emu.as_user(bob, "DELETE", f"/api/folder/{folder['id']}?trash=true")
        events = self.events(start)
        self.assertEqual([(e["action"], e["type"]) for e in events], [
            ("NEW", "Dossier"), ("NEW", "Fichier"), ("EDIT", "Fichier"), ("NEW", "Lock"),
            ("DELETE", "Lock"), ("EDIT", "Dossier"), ("DELETE", "Fichier"),
            ("DELETE", "Dossier")])
        first = events[0]
        self.assertEqual(set(first), {"id", "id_cible", "id_parent", "auteur", "action", "type"})
        self.assertEqual((first["id_cible"], first["id_parent"], first["auteur"]),
                         (folder["id"], space["id"], "bob"))
        self.assertEqual([e["id"] for e in events], list(range(start, start + 8)))

    def test_a_file_moved_elsewhere_is_one_edit_with_its_new_parent(self):
        # A rename, a move and new content are all "EDIT Fichier"; the move names the new
        # parent and reaches readers of the folder the file left.
        space = self.emu.control("POST", "spaces", {
            "name": "Move-" + self.id()[-8:], "kind": "shared", "owner": "bob",
            "members": {"alice": {"can_read": True}}}).json()
        hidden = self.emu.as_user("bob", "POST", "/api/folder", {
            "name": "Hidden", "parent_id": str(self.emu.as_user(
                "bob", "GET", "/api/account").json()["roots"][0])}).json()
        record = self.emu.as_user("bob", "POST", "/api/file", {
            "name": "m.txt", "hash": "0" * 32, "parent_id": str(space["id"])}).json()
        start = self.api("GET", "/api/sync/").json()["latest"] + 1
        self.emu.as_user("bob", "PUT", f"/api/file/{record['id']}", {"name": "n.txt"})
        self.emu.as_user("bob", "PUT", f"/api/file/{record['id']}",
                         {"parent_id": hidden["id"]})
        events = self.events(start)
        self.assertEqual([(e["action"], e["type"], e["id_cible"], e["id_parent"])
                          for e in events],
                         [("EDIT", "Fichier", record["id"], space["id"]),
                          ("EDIT", "Fichier", record["id"], hidden["id"])])

    def test_rights_user_and_command_events(self):
        folder = self.make_folder(self.private_root(), "R-" + self.id()[-6:])
        for rights in ({"can_read": True}, {"can_read": True, "can_write": True}, None):
            self.emu.control("PUT", "rights", {"folder": folder["id"], "login": "bob",
                                               "rights": rights, "actor": "alice"})
        bob = self.emu.sign_in("bob")
        self.assertEqual(self.pairs(token=bob), [("NEW", "Droit"), ("EDIT", "Droit"),
                                                 ("DELETE", "Droit")])
        start = self.api("GET", "/api/sync/").json()["latest"] + 1
        self.emu.control("PUT", "users/alice", {"phone": "0102"})
        for action, kind in [("UPLOAD_REPORT", ""), ("REINIT_TL", "remote"),
                             ("PARTIAL_SYNC", "NO_REC"), ("CLEAN_REQUEST", "Clean"),
                             ("DELETE_TEMP_FILES", "")]:
            self.emu.control("POST", "events", {"action": action, "type": kind,
                                                "users": ["alice"]})
        self.assertEqual(self.pairs(start), [
            ("EDIT", "Utilisateur"), ("UPLOAD_REPORT", ""), ("REINIT_TL", "remote"),
            ("PARTIAL_SYNC", "NO_REC"), ("CLEAN_REQUEST", "Clean"), ("DELETE_TEMP_FILES", "")])
        # Commands addressed to alice do not reach bob.
        self.assertEqual(self.pairs(start, token=bob), [])

    def test_paging_with_resume(self):
        self.emu.control("PUT", "settings", {"event_page_size": 2})
        folder = self.make_folder(self.private_root(), "P-" + self.id()[-6:])
        for i in range(4):
            self.make_folder(folder["id"], f"sub{i}")
        seen = []
        number = self.next
        pages = 0
        while True:
            reply = self.api("GET", f"/api/sync/event/{number}/non-blocking").json()
            pages += 1
            seen += [e["id"] for e in reply["events"]]
            self.assertLessEqual(len(reply["events"]), 2)
            if "resume" not in reply:
                break
            self.assertEqual(reply["resume"], reply["events"][-1]["id"] + 1)
            number = reply["resume"]
        self.assertEqual(seen, list(range(self.next, self.next + 5)))
        self.assertEqual(pages, 3)

    def test_bad_token_is_401(self):
        reply = self.api("GET", f"/api/sync/event/{self.next}", token="nope")
        self.assertEqual(reply.status, 401)
        self.assertTrue(reply.body.startswith(b'{"error":"'))

    def test_blocking_poll_times_out_with_202(self):
        self.emu.control("PUT", "settings", {"event_hold_seconds": 0.4})
        started = time.monotonic()
        reply = self.api("GET", f"/api/sync/event/{self.next}")
        self.assertEqual((reply.status, reply.json()), (202, {"events": []}))
        self.assertGreaterEqual(time.monotonic() - started, 0.35)

    def test_blocking_poll_wakes_on_a_new_event(self):
        folder = self.private_root()
        first = self.next

        def change_later():
            time.sleep(0.3)
            self.emu.as_user("alice", "POST", "/api/folder",
                             {"name": "Wake-" + str(first), "parent_id": str(folder)})

        worker = threading.Thread(target=change_later)
        started = time.monotonic()
        worker.start()
        reply = self.api("GET", f"/api/sync/event/{first}")
        worker.join()
        self.assertEqual(reply.status, 200)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual([(e["action"], e["type"], e["id"]) for e in reply.json()["events"]],
                         [("NEW", "Dossier", first)])

    def test_blocking_poll_answers_at_once_when_events_exist(self):
        self.make_folder(self.private_root(), "Now-" + str(self.next))
        started = time.monotonic()
        reply = self.api("GET", f"/api/sync/event/{self.next}")
        self.assertEqual(reply.status, 200)
        self.assertLess(time.monotonic() - started, 2)


if __name__ == "__main__":
    unittest.main()
