"""Folder listings, reads and changes."""

from . import model, views
from .routing import ApiError, empty_reply, json_reply, parse_id, rename_or_move


def depth_of(request):
    text = request.query.get("depth", "0")
    try:
        return int(text)
    except ValueError:
        raise ApiError(400, "INVALID_DEPTH")


class FolderEndpoints:
    def __init__(self, store):
        self.store = store

    def register(self, router):
        router.add("GET", r"/api/folders", self.root_listing)
        router.add("GET", r"/api/folder/(?P<id>-?\d+)", self.folder)
        router.add("GET", r"/api/roots", self.roots)
        router.add("POST", r"/api/folder", self.create)
        router.add("DELETE", r"/api/folder/(?P<id>-?\d+)", self.delete)
        router.add("PUT", r"/api/folder/(?P<id>-?\d+)", self.change)

    # The top-level folders the user sees.
    def root_listing(self, request):
        levels = views.levels_for_depth(depth_of(request))
        fields = views.Fields(request.query.get("_query"))
        with self.store.lock:
            user = request.user
            result = [views.folder_object(self.store, user, folder, levels - 1, fields)
                      for folder in views.visible_top_level(self.store, user)]
        return json_reply(result)

    # One folder with the content its depth asks for.
    def folder(self, request):
        folder_id = parse_id(request.params["id"])
        levels = views.levels_for_depth(depth_of(request))
        fields = views.Fields(request.query.get("_query"))
        with self.store.lock:
            if folder_id <= 0:
                raise ApiError(404, "FOLDER_NOT_FOUND")
            folder = model.readable_folder(self.store, request.user, folder_id)
            return json_reply(views.folder_object(self.store, request.user, folder, levels,
                                                  fields))

    # The private root with its folders, then the company and the shared space with
    # their top-level folders, as the client places them in a root listing.
    def roots(self, request):
        fields = views.Fields(None)
        with self.store.lock:
            user = request.user

            def listed(folders):
                return [views.folder_object(self.store, user, f, 0, fields) for f in folders
                        if self.store.folder_rights(user, f)["can_read"]]

            result = []
            spaces = {"company": [], "shared": []}
            for folder in views.visible_top_level(self.store, user):
                kind = views.space_type(self.store, user, folder)
                if kind == "private":
                    result.append({"type": "private", "id": folder["id"], "name": folder["name"],
                                   "content": {"folders": listed(
                                       self.store.subfolders(folder["id"]))}})
                else:
                    spaces[kind].append(folder)
            for kind, name in (("company", "Company space"), ("shared", "Shared space")):
                result.append({"type": kind, "name": name,
                               "content": {"folders": listed(spaces[kind])}})
        return json_reply(result)

    # 201 when created, 200 with the existing folder otherwise.
    def create(self, request):
        body = request.json_object()
        parent_id = parse_id(body.get("parent_id", 0), "parent_id")
        folder, created = model.create_folder(self.store, request.user, parent_id,
                                              body.get("name"))
        with self.store.lock:
            value = views.folder_object(self.store, request.user, folder, 0, views.Fields(None))
        return json_reply(value, 201 if created else 200)

    def delete(self, request):
        folder_id = parse_id(request.params["id"])
        if folder_id <= 0:
            raise ApiError(404, "FOLDER_NOT_FOUND")
        model.delete_folder(self.store, request.user, folder_id)
        return empty_reply(204)

    # Move ("parent_id") and rename ("name")
    def change(self, request):
        folder_id = parse_id(request.params["id"])
        if folder_id <= 0:
            raise ApiError(404, "FOLDER_NOT_FOUND")
        folder = rename_or_move(
            request.json_object(),
            lambda name: model.rename_folder(self.store, request.user, folder_id, name),
            lambda parent: model.move_folder(self.store, request.user, folder_id, parent))
        with self.store.lock:
            value = views.folder_object(self.store, request.user, folder, 0, views.Fields(None))
        return json_reply(value)
