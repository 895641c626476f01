"""Account, account picture, public configuration and the proxy probe."""

import struct
import zlib

from . import views
from .routing import ApiError, Response, json_reply

UPDATE_HEADER = "X-Tessaly-UpdateServer"


def tiny_png(red, green, blue):
    """A 1x1 PNG of one colour: the picture of users who have none of their own."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    pixels = zlib.compress(bytes([0, red, green, blue]))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels)
            + chunk(b"IEND", b""))


def picture_reply(store, user):
    if user.get("picture"):
        data = store.blobs.read(user["picture"])
    else:
        shade = user["id"] % 200
        data = tiny_png(shade, 120, 200 - shade)
    return Response(200, data, "image/png")


class AccountEndpoints:
    def __init__(self, store):
        self.store = store

    def register(self, router):
        router.add("GET", r"/api/account", self.account)
        router.add("GET", r"/api/account/picture", self.picture)
        router.add("GET", r"/api/publicconfig", self.public_config, auth=False)
        router.add("GET", r"/proxy_detect", self.proxy_detect, auth=False)
        router.add("GET", r"/api/user/(?P<key>[^/]+)/picture", self.user_picture)

    # HEAD is the same reply without a body
    def account(self, request):
        with self.store.lock:
            return json_reply(views.account_object(self.store, request.user))

    def picture(self, request):
        with self.store.lock:
            return picture_reply(self.store, request.user)

    def public_config(self, request):
        with self.store.lock:
            return json_reply(self.store.settings["publicconfig"])

    # Only the version header matters; the update server's header rides along.
    def proxy_detect(self, request):
        return json_reply({"proxy_detect": True}, headers=[(UPDATE_HEADER, "1")])

    def user_picture(self, request):
        key = request.params["key"]
        with self.store.lock:
            user = self.store.user(int(key)) if key.isdigit() else None
            if user is None or user.get("deleted"):
                raise ApiError(404, "USER_NOT_FOUND")
            return picture_reply(self.store, user)
