"""Sign-in, account, picture, public configuration, proxy probe, and OAuth."""

import base64
import hashlib
import html
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from support import PROGRAM, Emulator, EmulatorTest

CLIENT_ID = "ab" * 32
REDIRECT = "kv-drive://oauth"


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("utf-8")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


def new_verifier(length=64):
    alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-._~"
    return "".join(secrets.choice(alphabet) for _ in range(length))


class SignInTest(EmulatorTest):
    def test_password_sign_in_statuses(self):
        self.emu.control("POST", "users", {"login": "payer", "password": "pw",
                                           "payment_required": True})
        self.emu.control("POST", "users", {"login": "gone", "password": "pw"})
        self.emu.control("DELETE", "users/gone")
        cases = [({"user": "alice", "password": "secret"}, 200),
                 ({"user": "alice", "password": "wrong"}, 401),
                 ({"user": "nobody", "password": "x"}, 401),
                 ({"user": "payer", "password": "pw"}, 402),
                 ({"user": "gone", "password": "pw"}, 410),
                 ({"user": "alice", "password": "secret", "id": "report-1"}, 200)]
        for body, status in cases:
            with self.subTest(body=body):
                reply = self.emu.request("POST", "/api/auth", body)
                self.assertEqual(reply.status, status, reply.body)
                if status == 200:
                    self.assertTrue(reply.json()["token"])
                else:
                    self.assertTrue(reply.body.startswith(b'{"error":"'))

    def test_sign_out_ends_the_token(self):
        self.assertEqual(self.api("DELETE", "/api/auth").status, 200)
        self.assertEqual(self.api("GET", "/api/account").status, 401)
        self.assertEqual(self.api("DELETE", "/api/auth").status, 401)

    def test_account_object_has_every_member(self):
        reply = self.api("GET", "/api/account")
        self.assertEqual(reply.status, 200)
        account = reply.json()
        for name, kind in [("id", str), ("lastname", str), ("firstname", str), ("login", str),
                           ("email", str), ("organization", str), ("phone", str),
                           ("language", str), ("roots", list), ("active", bool),
                           ("can_admin", bool)]:
            self.assertIsInstance(account[name], kind, name)
        self.assertIn("quota", account)
        self.assertIn("expire", account)
        self.assertEqual(account["login"], "alice")
        self.assertTrue(all(isinstance(r, int) for r in account["roots"]))

    def test_account_refusals(self):
        self.assertEqual(self.api("GET", "/api/account", token="not-a-token").status, 401)
        self.emu.control("POST", "users", {"login": "blocked", "password": "pw"})
        token = self.emu.sign_in("blocked", "pw")
        self.emu.control("PUT", "users/blocked", {"active": False})
        reply = self.api("GET", "/api/account", token=token)
        self.assertEqual(reply.status, 403)
        self.assertEqual(reply.json(), {"error": "C_CONNECT_TESSALY_FORBIDDEN"})
        self.emu.control("PUT", "users/blocked", {"active": True, "payment_required": True})
        self.assertEqual(self.api("GET", "/api/account", token=token).status, 402)
        head = self.emu.request("HEAD", "/api/account?_query=account.id", token=token)
        self.assertEqual(head.status, 402)
        self.assertEqual(head.body, b"")

    def test_account_picture_and_user_picture(self):
        reply = self.api("GET", "/api/account/picture")
        self.assertEqual(reply.status, 200)
        self.assertTrue(reply.body.startswith(b"\x89PNG"))
        picture = b"\x89PNG custom"
        self.emu.control("PUT", "users/alice",
                         {"picture_base64": base64.b64encode(picture).decode()})
        self.assertEqual(self.api("GET", "/api/account/picture").body, picture)
        alice_id = self.api("GET", "/api/account").json()["id"]
        self.assertEqual(self.api("GET", f"/api/user/{alice_id}/picture").body, picture)
        self.assertEqual(self.api("GET", "/api/user/99999999/picture").status, 404)

    def test_public_config_needs_no_sign_in_and_follows_settings(self):
        reply = self.emu.request("GET", "/api/publicconfig")
        self.assertEqual(reply.status, 200)
        self.assertIsInstance(reply.json()["features"]["lock_read"], bool)
        config = reply.json()
        config["features"]["watermark"] = True
        config["tessaly"]["forced_depth"] = 2
        self.emu.control("PUT", "settings", {"publicconfig": config})
        again = self.emu.request("GET", "/api/publicconfig", token="stale-token").json()
        self.assertTrue(again["features"]["watermark"])
        self.assertEqual(again["tessaly"]["forced_depth"], 2)

    def test_proxy_detect_outside_api_carries_both_headers(self):
        reply = self.emu.request("GET", "/proxy_detect")
        self.assertEqual(reply.header("X-Kestrova-Version"), "7.2.0")
        self.assertIsNotNone(reply.header("X-Tessaly-UpdateServer"))


class OAuthTest(EmulatorTest):
    def authorize(self, verifier, **overrides):
        query = {"client_id": CLIENT_ID, "response_type": "code", "redirect_uri": REDIRECT,
                 "code_challenge": challenge_of(verifier), "code_challenge_method": "S256"}
        query.update(overrides)
        return self.emu.request("GET", "/oauth2/authorize?" + urllib.parse.urlencode(
            query, quote_via=urllib.parse.quote))

    def redirect_query(self, reply):
        # The page the browser shows: it says the page may be closed, and leads to the return
        # link at once and by hand.
        self.assertEqual(reply.status, 200, reply.body)
        self.assertTrue(reply.header("Content-Type").startswith("text/html"))
        page = reply.body.decode("utf-8")
        self.assertIn("You can close this page.", page)
        links = re.findall(r'<a href="([^"]*)"', page)
        self.assertEqual(len(links), 1, page)
        location = html.unescape(links[0])
        refresh = re.search(r'<meta http-equiv="refresh" content="0; url=([^"]*)">', page)
        self.assertIsNotNone(refresh, page)
        self.assertEqual(html.unescape(refresh.group(1)), location)
        self.assertTrue(location.startswith("kv-drive://oauth?code="), location)
        return urllib.parse.parse_qs(urllib.parse.urlsplit(location).query,
                                     keep_blank_values=True, strict_parsing=True)

    def code_from(self, reply):
        return self.redirect_query(reply)["code"][0]

    def token_request(self, fields):
        body = urllib.parse.urlencode(fields)
        return self.emu.request("POST", "/oauth2/token", body,
                                {"Content-Type": "application/x-www-form-urlencoded"})

    def exchange(self, code, verifier):
        return self.token_request({"client_id": CLIENT_ID, "grant_type": "authorization_code",
                                   "code": code, "code_verifier": verifier,
                                   "redirect_uri": REDIRECT})

    def test_code_flow_with_verifiers_of_43_to_128_characters(self):
        for length in (43, 64, 128):
            with self.subTest(length=length):
                verifier = new_verifier(length)
                code = self.code_from(self.authorize(verifier))
                reply = self.exchange(code, verifier)
                self.assertEqual(reply.status, 200, reply.body)
                tokens = reply.json()
                self.assertTrue(tokens["access_token"] and tokens["refresh_token"])
                account = self.api("GET", "/api/account", token=tokens["access_token"])
                self.assertEqual(account.json()["login"], "alice")
                # The code is good once.
                self.assertEqual(self.exchange(code, verifier).status, 400)

    def test_verifiers_outside_the_pkce_form_are_refused(self):
        for verifier in (new_verifier(32), new_verifier(42), new_verifier(129),
                         new_verifier(63) + "+", new_verifier(63) + "\u00e9", ""):
            with self.subTest(verifier=verifier):
                code = self.code_from(self.authorize(verifier))
                reply = self.exchange(code, verifier)
                self.assertEqual((reply.status, reply.json()), (400, {"error": "invalid_request"}))

    def test_state_comes_back_in_the_redirect(self):
        verifier = new_verifier()
        for state in ("Zm9vYmFy0123456789-_", "a b&c=d/e?f#g%h+\u00e9", ""):
            with self.subTest(state=state):
                answer = self.redirect_query(self.authorize(verifier, state=state))
                self.assertEqual(answer["state"], [state])
                self.assertEqual(len(answer["code"]), 1)
        self.assertNotIn("state", self.redirect_query(self.authorize(verifier)))

    def test_token_endpoint_reads_the_form_whatever_its_content_type(self):
        # The client may label the form body as JSON (its request kind 0) or send none.
        for content_type in ("application/json; charset=utf-8", None):
            with self.subTest(content_type=content_type):
                verifier = new_verifier()
                code = self.code_from(self.authorize(verifier))
                body = urllib.parse.urlencode({
                    "client_id": CLIENT_ID, "grant_type": "authorization_code", "code": code,
                    "code_verifier": verifier, "redirect_uri": REDIRECT})
                headers = {"Content-Type": content_type} if content_type else {}
                reply = self.emu.request("POST", "/oauth2/token", body, headers)
                self.assertEqual(reply.status, 200, reply.body)

    def test_wrong_verifier_is_refused_and_burns_the_code(self):
        verifier = new_verifier()
        code = self.code_from(self.authorize(verifier))
        reply = self.exchange(code, new_verifier())
        self.assertEqual(reply.status, 400)
        self.assertEqual(reply.json()["error"], "invalid_grant")
        self.assertEqual(self.exchange(code, verifier).status, 400)

    def test_too_short_verifier_is_refused(self):
        verifier = "a" * 31
        code = self.code_from(self.authorize(verifier))
        self.assertEqual(self.exchange(code, verifier).status, 400)

    def test_authorize_checks_its_parameters(self):
        verifier = new_verifier()
        for override in [{"client_id": "xyz"}, {"response_type": "token"},
                         {"redirect_uri": "http://evil.example/"},
                         {"code_challenge_method": "plain"}, {"code_challenge": "short"}]:
            with self.subTest(override=override):
                reply = self.authorize(verifier, **override)
                self.assertEqual(reply.status, 400)
                self.assertIsNone(reply.header("Location"))

    def test_configured_user_is_approved(self):
        self.emu.control("PUT", "settings", {"oauth_user": "bob"})
        try:
            verifier = new_verifier()
            tokens = self.exchange(self.code_from(self.authorize(verifier)), verifier).json()
            login = self.api("GET", "/api/account", token=tokens["access_token"]).json()["login"]
            self.assertEqual(login, "bob")
        finally:
            self.emu.control("PUT", "settings", {"oauth_user": None})

    def test_refresh_rotates_and_a_reused_refresh_token_ends_the_family(self):
        verifier = new_verifier()
        first = self.exchange(self.code_from(self.authorize(verifier)), verifier).json()
        fields = {"client_id": CLIENT_ID, "grant_type": "refresh_token",
                  "refresh_token": first["refresh_token"]}
        second = self.token_request(fields)
        self.assertEqual(second.status, 200)
        rotated = second.json()
        self.assertNotEqual(rotated["refresh_token"], first["refresh_token"])
        self.assertEqual(self.api("GET", "/api/account",
                                  token=rotated["access_token"]).status, 200)
        # The old refresh token comes back: refused, and the rotated pair dies with it.
        self.assertEqual(self.token_request(fields).status, 400)
        self.assertEqual(self.api("GET", "/api/account",
                                  token=rotated["access_token"]).status, 401)
        unknown = dict(fields, refresh_token="never-issued")
        self.assertEqual(self.token_request(unknown).status, 400)

    def test_deleted_and_unpaid_users_at_the_token_endpoint(self):
        for login, change, status in [("carol", None, 410), ("dave", True, 402)]:
            with self.subTest(login=login):
                self.emu.control("POST", "users", {"login": login, "password": "pw"})
                self.emu.control("PUT", "settings", {"oauth_user": login})
                verifier = new_verifier()
                code = self.code_from(self.authorize(verifier))
                if change is None:
                    self.emu.control("DELETE", f"users/{login}")
                else:
                    self.emu.control("PUT", f"users/{login}", {"payment_required": True})
                self.assertEqual(self.exchange(code, verifier).status, status)
        self.emu.control("PUT", "settings", {"oauth_user": None})

    def test_refresh_for_a_deleted_user_answers_410(self):
        self.emu.control("POST", "users", {"login": "erin", "password": "pw"})
        self.emu.control("PUT", "settings", {"oauth_user": "erin"})
        self.addCleanup(self.emu.control, "PUT", "settings", {"oauth_user": None})
        verifier = new_verifier()
        tokens = self.exchange(self.code_from(self.authorize(verifier)), verifier).json()
        self.emu.control("DELETE", "users/erin")
        self.assertEqual(self.api("GET", "/api/account", token=tokens["access_token"]).status,
                         401)
        reply = self.token_request({"client_id": CLIENT_ID, "grant_type": "refresh_token",
                                    "refresh_token": tokens["refresh_token"]})
        self.assertEqual(reply.status, 410)

    def test_scripted_402_and_410_on_the_token_endpoint(self):
        for status in (402, 410):
            self.emu.control("POST", "faults", {"method": "POST", "path": "/oauth2/token",
                                                "status": status, "times": 1})
            reply = self.token_request({"client_id": CLIENT_ID, "grant_type": "refresh_token",
                                        "refresh_token": "x"})
            self.assertEqual(reply.status, status)


if __name__ == "__main__":
    unittest.main()


class UserFileTest(unittest.TestCase):
    """Users whose passwords come from a file or standard input, never the command line."""

    def test_users_from_a_file_or_standard_input_beside_the_command_line_ones(self):
        folder = tempfile.mkdtemp(prefix="kv-users-")
        self.addCleanup(shutil.rmtree, folder, True)
        listed = os.path.join(folder, "users")
        with open(listed, "w", encoding="utf-8") as handle:
            handle.write("carol:first pw\n\ndave:a:b\r\n")
        for source, stdin_text in ((listed, None), ("-", "carol:first pw\n\ndave:a:b\r\n")):
            with self.subTest(source=source):
                emu = Emulator(users=("alice:secret",), extra_args=["--user-file", source],
                               stdin_text=stdin_text).start()
                try:
                    for login, password in (("alice", "secret"), ("carol", "first pw"),
                                            ("dave", "a:b")):
                        reply = emu.request("POST", "/api/auth",
                                            {"user": login, "password": password})
                        self.assertEqual(reply.status, 200, (login, reply.body))
                    reply = emu.request("POST", "/api/auth", {"user": "carol", "password": "x"})
                    self.assertEqual(reply.status, 401)
                finally:
                    emu.cleanup()

    def test_a_line_without_a_login_is_refused_without_showing_it(self):
        folder = tempfile.mkdtemp(prefix="kv-users-")
        self.addCleanup(shutil.rmtree, folder, True)
        done = subprocess.run([sys.executable, PROGRAM, "--port", "0", "--data", folder,
                               "--user-file", "-"],
                              input=b"no-colon-secret\n", capture_output=True, timeout=60)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"LOGIN:PASSWORD", done.stderr)
        self.assertNotIn(b"no-colon-secret", done.stderr + done.stdout)
