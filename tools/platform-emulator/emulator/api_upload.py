"""Block upload: the pre-check, the streamed upload with partial sessions, abort."""

import hashlib
import json
import os
import threading

from . import model, views
from .atomic_file import replace_file
from .blobs import MAX_CONTENT_SIZE
from .routing import ApiError, empty_reply, error_reply, json_reply, parse_id
from .upload_stream import UploadDecoder

LOW32 = 0xFFFFFFFF


class Session:
    def __init__(self, key, user_id, decoder, check, saved=False):
        self.key = key
        self.user_id = user_id
        self.decoder = decoder
        self.check = check  # the pre-check that announced this upload, when known
        self.saved = saved  # its state was written to disk (a cut-off or loaded upload)
        self.busy = threading.Lock()


class UploadEndpoints:
    def __init__(self, store):
        self.store = store
        self.dir = os.path.join(store.dir, "uploads")
        os.makedirs(self.dir, exist_ok=True)
        self.sessions = {}
        self.checks = {}  # upload key -> what the last pre-check for it said
        self.lock = threading.Lock()
        self._load_sessions()

    def register(self, router):
        router.add("POST", r"/api/sync/check", self.check)
        router.add("PUT", r"/api/sync/upload/(?P<key>[^/]+)", self.upload, stream=True)
        router.add("DELETE", r"/api/sync/upload/(?P<key>[^/]+)", self.abort)

    # ----- sessions on disk --------------------------------------------------------------

    def _file_stem(self, key):
        # Keys come from clients: never use them as file names directly.
        return os.path.join(self.dir, hashlib.sha256(key.encode("utf-8")).hexdigest())

    def _new_decoder(self, key, user_id, state=None):
        return UploadDecoder(self._file_stem(key) + ".build",
                             lambda header: self._resolve_header(key, user_id, header),
                             self._source_path, state)

    def _load_sessions(self):
        for name in os.listdir(self.dir):
            if not name.endswith(".json"):
                continue
            with open(os.path.join(self.dir, name), encoding="utf-8") as handle:
                saved = json.load(handle)
            decoder = self._new_decoder(saved["key"], saved["user_id"], saved["decoder"])
            self.sessions[saved["key"]] = Session(saved["key"], saved["user_id"], decoder,
                                                  saved.get("check"), saved=True)
            if saved.get("check"):
                self.checks[saved["key"]] = saved["check"]

    def _save_session(self, session):
        saved = {"key": session.key, "user_id": session.user_id,
                 "decoder": session.decoder.state(), "check": session.check}
        replace_file(self._file_stem(session.key) + ".json",
                     lambda handle: json.dump(saved, handle))
        session.saved = True

    def _drop_session(self, key, suffixes=(".json", ".build")):
        """Forgets the session and removes its files (those of `suffixes` that may exist)."""
        with self.lock:
            self.sessions.pop(key, None)
        stem = self._file_stem(key)
        for suffix in suffixes:
            try:
                os.unlink(stem + suffix)
            except FileNotFoundError:
                pass

    # ----- pre-check ------------------------------------------------------------------------------

    def check(self, request):
        body = request.json_object()
        user = request.user
        task = str(body.get("task", ""))
        name = body.get("name")
        md5 = str(body.get("md5", "")).lower()
        try:
            size = int(body.get("size", 0))
        except (TypeError, ValueError):
            raise ApiError(400, "INVALID_SIZE")
        if size < 0:
            raise ApiError(400, "INVALID_SIZE")
        if size > MAX_CONTENT_SIZE:
            raise ApiError(413, "FILE_TOO_LARGE")
        parent_id = parse_id(body.get("parentFolder", 0), "parentFolder")
        with self.store.lock:
            try:
                parent = model.resolve_parent(self.store, user, parent_id)
            except ApiError as error:
                raise ApiError(403, "FORBIDDEN") if error.status == 404 else error
            model.check_name(name)
            announced = {"parent_id": parent["id"], "name": name, "md5": md5, "size": size}
            with self.lock:
                self.checks[task] = announced
                session = self.sessions.get(task)
            if session is not None and session.user_id == user["id"] and \
                    session.decoder.received > 0:
                return json_reply({"task": {"length": session.decoder.received}}, 206)
            existing = model.find_file(self.store, parent["id"], name)
            if existing is None:
                model.require(self.store, user, parent, "can_write")
                model.check_quota(self.store, user, parent, size)
                return error_reply(404, "FILE_NOT_FOUND")
            if model.locked_by_other(existing, user):
                raise ApiError(423, "LOCKED")
            file_value = views.file_object(self.store, user, existing)
            current = existing["versions"][-1]
            if current["md5"] == md5:
                return json_reply({"file": file_value})
            model.require(self.store, user, parent, "can_write")
            model.check_quota(self.store, user, parent, size - current["size"])
            hashes = self.store.blobs.block_md5s(current["md5"])
        return json_reply({"file": file_value, "hashes": hashes}, 210)

    # ----- streamed upload and resume -------------------------------------------------------------

    def _resolve_header(self, key, user_id, header):
        """Checks a decoded header and says what the upload will create."""
        with self.store.lock:
            user = self.store.user(user_id)
            announced = self.checks.get(key)
            if header["type"] == 0:
                parent = self._find_parent(user, header["parent"], announced)
                model.check_name(header["name"])
                model.require(self.store, user, parent, "can_write")
                if model.find_file(self.store, parent["id"], header["name"]) is not None:
                    raise ApiError(409, "FILE_EXISTS")
                model.check_quota(self.store, user, parent, header["size"])
                return {"kind": "new", "parent_id": parent["id"], "name": header["name"]}
            record = self._find_file(user, header["file"], announced)
            parent = self.store.folder(record["parent_id"])
            model.require(self.store, user, parent, "can_write")
            if model.locked_by_other(record, user):
                raise ApiError(423, "LOCKED")
            current = record["versions"][-1]
            model.check_quota(self.store, user, parent, header["size"] - current["size"])
            return {"kind": "version", "file_id": record["id"], "source_md5": current["md5"]}

    def _find_parent(self, user, low_id, announced):
        # The stream carries the low 32 bits of the id; the pre-check named the full one.
        if announced and (announced["parent_id"] & LOW32) == low_id:
            return model.readable_folder(self.store, user, announced["parent_id"])
        if low_id == 0:
            return model.private_root(self.store, user)
        for folder in self.store.folders.values():
            if (folder["id"] & LOW32) == low_id and self.store.folder(folder["id"]):
                return model.readable_folder(self.store, user, folder["id"])
        raise ApiError(404, "FOLDER_NOT_FOUND")

    def _find_file(self, user, low_id, announced):
        if announced:
            record = model.find_file(self.store, announced["parent_id"], announced["name"])
            if record is not None and (record["id"] & LOW32) == low_id:
                return model.readable_file(self.store, user, record["id"])
        for record in self.store.files.values():
            if (record["id"] & LOW32) == low_id and self.store.file(record["id"]):
                return model.readable_file(self.store, user, record["id"])
        raise ApiError(404, "FILE_NOT_FOUND")

    def _source_path(self, target):
        return self.store.blobs.path(target["source_md5"])

    def upload(self, request):
        key = request.params["key"]
        user = request.user
        with self.lock:
            session = self.sessions.get(key)
            if session is None:
                session = Session(key, user["id"], self._new_decoder(key, user["id"]),
                                  self.checks.get(key))
                self.sessions[key] = session
        if session.user_id != user["id"]:
            raise ApiError(403, "FORBIDDEN")
        if not session.busy.acquire(timeout=5):  # a cut-off PUT may still be ending
            raise ApiError(409, "UPLOAD_IN_PROGRESS")
        try:
            return self._receive(request, session)
        finally:
            session.decoder.close()
            session.busy.release()

    def _receive(self, request, session):
        decoder = session.decoder
        stream = request.stream
        view = memoryview(bytearray(stream.buffer_size()))
        try:
            decoder.open()
            while True:
                count = stream.readinto(view)
                if not count:
                    break
                decoder.feed(view[:count])
        except ApiError as error:
            self._drop_session(session.key)
            reply = error_reply(error.status, error.error)
            reply.close_after = not stream.finished
            return reply
        if stream.truncated:
            # Cut off: keep what arrived so that the pre-check offers a resume.
            if decoder.received == 0:
                self._drop_session(session.key)
            else:
                self._save_session(session)
            return None
        if not decoder.done:
            self._save_session(session)
            return error_reply(400, "UPLOAD_INCOMPLETE")
        return self._complete(request, session)

    def _complete(self, request, session):
        decoder = session.decoder
        decoder.close()
        header, target = decoder.header, decoder.target
        if not decoder.complete:
            self._drop_session(session.key)
            return error_reply(400, "INCOMPLETE_CONTENT")
        md5 = decoder.result_md5()
        if md5 != header["md5"]:
            self._drop_session(session.key)
            return error_reply(400, "MD5_MISMATCH")
        self.store.blobs.adopt(decoder.build_path, md5)
        # The build file became the content; a state file exists only if one was saved.
        self._drop_session(session.key, (".json",) if session.saved else ())
        with self.lock:
            self.checks.pop(session.key, None)
        user = request.user
        if target["kind"] == "new":
            parent = model.readable_folder(self.store, user, target["parent_id"])
            record = model.new_file(self.store, user, parent, target["name"], md5,
                                    header["size"])
        else:
            record = model.readable_file(self.store, user, target["file_id"])
            record = model.add_version(self.store, user, record, md5, header["size"])
        with self.store.lock:
            return json_reply({"file": views.file_object(self.store, user, record)})

    # ----- abort ----------------------------------------------------------------------------------

    def abort(self, request):
        key = request.params["key"]
        with self.lock:
            session = self.sessions.get(key)
        if session is not None:
            if session.user_id != request.user["id"]:
                raise ApiError(403, "FORBIDDEN")
            self._drop_session(key)
        return empty_reply(204)
