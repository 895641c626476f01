"""File locks and quotas."""

from . import model, views
from .routing import ApiError, empty_reply, json_reply, parse_id


class LockEndpoints:
    def __init__(self, store):
        self.store = store

    def register(self, router):
        router.add("GET", r"/api/locks/(?P<id>-?\d+)", self.locks)
        router.add("PUT", r"/api/lock/(?P<id>\d+)", self.lock)
        router.add("DELETE", r"/api/lock/(?P<id>\d+)", self.unlock)
        router.add("GET", r"/api/quotas", self.quotas)

    # The locked files below a folder (0: below every folder the user sees).
    def locks(self, request):
        folder_id = parse_id(request.params["id"])
        with self.store.lock:
            user = request.user
            if folder_id == 0:
                tops = views.visible_top_level(self.store, user)
            else:
                tops = [model.readable_folder(self.store, user, folder_id)]
            result = []
            for top in tops:
                self._collect(user, top, result)
            return json_reply(result)

    def _collect(self, user, folder, result):
        if not self.store.folder_rights(user, folder)["can_read"]:
            return
        for record in self.store.folder_files(folder["id"]):
            if record.get("lock"):
                lock = views.lock_object(self.store, record)
                result.append({"file": record["id"], "owner_id": lock["owner_id"],
                               "readable": lock["readable"], "writeable": lock["writeable"],
                               "owner": lock["owner"]})
        for child in self.store.subfolders(folder["id"]):
            self._collect(user, child, result)

    def lock(self, request):
        record = model.lock_file(self.store, request.user, parse_id(request.params["id"]))
        with self.store.lock:
            return json_reply(views.file_object(self.store, request.user, record))

    # 204 is the only success; "?all" removes the lock whoever set it.
    def unlock(self, request):
        model.unlock_file(self.store, request.user, parse_id(request.params["id"]),
                          "all" in request.query)
        return empty_reply(204)

    def quotas(self, request):
        user = request.user
        with self.store.lock:
            value = {
                "platform": views.quota_part(self.store.settings.get("platform_quota"),
                                             model.used_by_platform(self.store)),
                "user": views.quota_part(user.get("quota"), model.used_by_user(self.store, user)),
            }
            if "folder" in request.query:
                folder_id = parse_id(request.query["folder"], "folder")
                if folder_id <= 0:
                    raise ApiError(404, "FOLDER_NOT_FOUND")
                folder = model.readable_folder(self.store, user, folder_id)
                holder = model.quota_holder(self.store, folder)
                if holder is None:
                    value["folder"] = {"quota": None,
                                       "used": model.used_in_tree(self.store, folder),
                                       "folder": None}
                else:
                    value["folder"] = {"quota": holder["quota"],
                                       "used": model.used_in_tree(self.store, holder),
                                       "folder": holder["id"]}
            return json_reply(value)
