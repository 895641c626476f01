"""The update server: the latest client version and the installer it names."""

from .routing import ApiError, Response, json_reply

UPDATE_HEADER = "X-Tessaly-UpdateServer"


class UpdateEndpoints:
    def __init__(self, store, base_url):
        self.store = store
        self.base_url = base_url  # callable: the emulator's own base URL

    def register(self, router):
        router.add("GET", r"/version", self.version, auth=False)
        router.add("GET", r"/updates/(?P<name>[^/]+)", self.installer, auth=False)

    def version(self, request):
        with self.store.lock:
            update = dict(self.store.settings["update"])
        value = {"version": update["version"], "name": update["name"],
                 "md5": update.get("md5") or "", "url": self.base_url() + "/updates/"
                 + update["name"], "comment": update.get("comment", "")}
        return json_reply(value, headers=[(UPDATE_HEADER, "1")])

    def installer(self, request):
        with self.store.lock:
            update = dict(self.store.settings["update"])
        if request.params["name"] != update["name"] or not update.get("md5"):
            raise ApiError(404, "NOT_FOUND", [(UPDATE_HEADER, "1")])
        data = self.store.blobs.read(update["md5"])
        return Response(200, data, "application/octet-stream", [(UPDATE_HEADER, "1")])
