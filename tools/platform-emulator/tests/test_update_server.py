"""The update server: /version with its own header, and the installer it names."""

import base64
import hashlib
import unittest
import urllib.parse

from support import EmulatorTest


class UpdateServerTest(EmulatorTest):
    def test_version_names_a_downloadable_installer(self):
        reply = self.emu.request("GET", "/version?version=2.1.11&os=windows&os_version=11"
                                        "&platform=127.0.0.1")
        self.assertEqual(reply.status, 200)
        self.assertIsNotNone(reply.header("X-Tessaly-UpdateServer"))
        info = reply.json()
        self.assertEqual(set(info), {"version", "name", "md5", "url", "comment"})
        self.assertEqual(len(info["version"].split(".")), 3)
        self.assertTrue(info["url"].startswith(self.emu.base_url + "/updates/"))
        installer = self.emu.request("GET", urllib.parse.urlsplit(info["url"]).path)
        self.assertEqual(installer.status, 200)
        self.assertEqual(hashlib.md5(installer.body).hexdigest(), info["md5"])

    def test_a_new_release_set_by_control(self):
        data = b"MZ fake installer"
        self.emu.control("PUT", "update", {"version": "2.2.0", "name": "Setup-2.2.0.exe",
                                           "comment": "fixes",
                                           "content_base64": base64.b64encode(data).decode()})
        info = self.emu.request("GET", "/version").json()
        self.assertEqual((info["version"], info["name"], info["md5"]),
                         ("2.2.0", "Setup-2.2.0.exe", hashlib.md5(data).hexdigest()))
        self.assertEqual(self.emu.request("GET", "/updates/Setup-2.2.0.exe").body, data)
        missing = self.emu.request("GET", "/updates/other.exe")
        self.assertEqual(missing.status, 404)
        self.assertIsNotNone(missing.header("X-Tessaly-UpdateServer"))


if __name__ == "__main__":
    unittest.main()
