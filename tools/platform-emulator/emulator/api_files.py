"""File creation, content upload, reads, versions, paths and rights."""

import hashlib
import os

from . import model, views
from .blobs import MAX_CONTENT_SIZE
from .routing import ApiError, empty_reply, json_reply, parse_id, rename_or_move

RIGHT_LABELS = (("Read", "can_read"), ("Write", "can_write"), ("Download", "can_download"),
                ("Edit", "can_edit"), ("Delete", "can_delete"), ("Share", "can_share"))


class FileEndpoints:
    def __init__(self, store):
        self.store = store

    def register(self, router):
        router.add("POST", r"/api/file", self.create)
        router.add("PUT", r"/api/file/(?P<id>\d+)/upload", self.upload, stream=True)
        router.add("DELETE", r"/api/file/(?P<id>\d+)", self.delete)
        router.add("PUT", r"/api/file/(?P<id>\d+)", self.change)
        router.add("GET", r"/api/file/(?P<id>\d+)/versions", self.versions)
        router.add("GET", r"/api/file/(?P<ref>[^/]+)", self.read)
        router.add("GET", r"/api/path", self.by_path)
        router.add("GET", r"/api/objectpath", self.object_path)
        router.add("GET", r"/api/rights/(?P<id>\d+)", self.rights)
        router.add("GET", r"/api/sync/?", self.latest_event)

    def _reply_file(self, request, record, status=200, fields=None):
        with self.store.lock:
            return json_reply(views.file_object(self.store, request.user, record, fields),
                              status)

    def create(self, request):
        body = request.json_object()
        parent_id = parse_id(body.get("parent_id", 0), "parent_id")
        record, created = model.create_file(self.store, request.user, parent_id,
                                            body.get("name"), body.get("hash"))
        return self._reply_file(request, record, 201 if created else 200)

    # The whole content; the body is streamed to disk as it arrives.
    def upload(self, request):
        record = model.readable_file(self.store, request.user, parse_id(request.params["id"]))
        announced = request.stream.left_to_read()
        if announced is not None and announced > MAX_CONTENT_SIZE:
            raise ApiError(413, "FILE_TOO_LARGE")
        temp = self.store.blobs.temp_path()
        digest = hashlib.md5()
        size = 0
        view = memoryview(bytearray(request.stream.buffer_size()))
        try:
            with open(temp, "wb") as handle:
                while True:
                    count = request.stream.readinto(view)
                    if not count:
                        break
                    digest.update(view[:count])
                    handle.write(view[:count])
                    size += count
                    if size > MAX_CONTENT_SIZE:
                        raise ApiError(413, "FILE_TOO_LARGE")
            if request.stream.truncated:
                os.unlink(temp)
                return None
            md5 = digest.hexdigest()
            self.store.blobs.adopt(temp, md5)
        except BaseException:
            if os.path.exists(temp):
                os.unlink(temp)
            raise
        record = model.add_version(self.store, request.user, record, md5, size)
        return self._reply_file(request, record)

    def delete(self, request):
        model.delete_file(self.store, request.user, parse_id(request.params["id"]))
        return empty_reply(204)

    # Rename ("name") or move ("parent_id") a file, as other clients of the platform do.
    def change(self, request):
        file_id = parse_id(request.params["id"])
        record = rename_or_move(
            request.json_object(),
            lambda name: model.rename_file(self.store, request.user, file_id, name),
            lambda parent: model.move_file(self.store, request.user, file_id, parent))
        return self._reply_file(request, record)

    # By id, or by GUID when the segment is not a number.
    def read(self, request):
        ref = request.params["ref"]
        fields = views.Fields(request.query.get("_query"))
        with self.store.lock:
            if ref.isdigit():
                record = model.readable_file(self.store, request.user, int(ref))
            else:
                record = self.store.file_by_ref(ref)
                if record is None:
                    raise ApiError(404, "FILE_NOT_FOUND")
                record = model.readable_file(self.store, request.user, record["id"])
            return json_reply(views.file_object(self.store, request.user, record, fields))

    def versions(self, request):
        with self.store.lock:
            record = model.readable_file(self.store, request.user,
                                         parse_id(request.params["id"]))
            versions = views.version_objects(self.store, request.user, record)
            query = request.query.get("_query")
            if query is not None:
                fields = views.Fields(query)
                versions = [{k: v for k, v in item.items() if fields.file_wants(k)}
                            for item in versions]
            return json_reply(versions)

    def _root(self, request):
        """The root folder a path read starts from; None for 0 and the pseudo ids, which
        the client sends for its whole-account tree: the account's root, above every
        top-level folder the user sees."""
        root_id = parse_id(request.query.get("root", "0"), "root")
        if root_id in model.PSEUDO_ROOT or root_id in model.PSEUDO_OTHER:
            return None
        return model.readable_folder(self.store, request.user, root_id)

    def _below_account_root(self, user, names):
        """(top-level folder, the names below it) for a path from the account's root. The
        client's whole-account tree holds company and shared folders below a space folder
        it names itself, so a first name that is no top-level folder may be that one."""
        tops = views.visible_top_level(self.store, user)
        for skip in (0, 1):
            if len(names) < skip + 2:
                break
            for top in tops:
                if model.same_name(top["name"], names[skip]) and (
                        skip == 0 or views.space_type(self.store, user, top) != "private"):
                    return top, names[skip + 1:]
        raise ApiError(404, "FILE_NOT_FOUND")

    def by_path(self, request):
        path = request.query.get("path", "")
        names = [name for name in path.split("/") if name]
        with self.store.lock:
            folder = self._root(request)
            if not names:
                raise ApiError(404, "FILE_NOT_FOUND")
            if folder is None:
                folder, names = self._below_account_root(request.user, names)
            for name in names[:-1]:
                folder = model.find_subfolder(self.store, folder["id"], name)
                if folder is None or not self.store.folder_rights(
                        request.user, folder)["can_read"]:
                    raise ApiError(404, "FILE_NOT_FOUND")
            record = model.find_file(self.store, folder["id"], names[-1])
            if record is None:
                raise ApiError(404, "FILE_NOT_FOUND")
            return json_reply(views.file_object(self.store, request.user, record))

    def object_path(self, request):
        kind = request.query.get("object_type")
        object_id = parse_id(request.query.get("object_id", ""), "object_id")
        with self.store.lock:
            root = self._root(request)
            if kind == "Fichier":
                target = model.readable_file(self.store, request.user, object_id)
                folder = self.store.folder(target["parent_id"])
            elif kind == "Dossier":
                target = folder = model.readable_folder(self.store, request.user, object_id)
            else:
                raise ApiError(400, "INVALID_OBJECT_TYPE")
            if root is None:
                top = self.store.top_of(folder)
                below = views.object_path(self.store, target, top)
                path = "/" + top["name"] + ("" if below == "/" else below)
            else:
                path = views.object_path(self.store, target, root)
            if path is None:
                raise ApiError(404, "NOT_BELOW_ROOT")
            return json_reply({"object": path})

    # Rights on a folder (or on a file's folder).
    def rights(self, request):
        object_id = parse_id(request.params["id"])
        with self.store.lock:
            folder = self.store.folder(object_id)
            if folder is None:
                record = self.store.file(object_id)
                if record is None:
                    raise ApiError(404, "NOT_FOUND")
                folder = self.store.folder(record["parent_id"])
            rights = self.store.folder_rights(request.user, folder)
            entry = {"None": not any(rights.values())}
            for label, name in RIGHT_LABELS:
                entry[label] = rights[name]
            return json_reply([entry])

    def latest_event(self, request):
        with self.store.lock:
            return json_reply({"latest": self.store.latest_event_id()})
