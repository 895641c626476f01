"""The control interface for tests, under /_control/, guarded by the token printed at start.

It creates users and spaces, acts as any user through the ordinary API
(/_control/as/<login>/api/...), changes rights, injects platform commands as events, sets
the platform's settings, scripts faults, reads the request log and what the trash holds.
"""

import base64
import hmac
import re

from . import model, views
from .routing import ApiError, empty_reply, json_reply, parse_json

TOKEN_HEADER = "x-control-token"
AS_PATH = re.compile(r"/_control/as/(?P<login>[^/]+)(?P<rest>/.*)\Z")
SETTING_KEYS = {"version_header", "event_page_size", "event_hold_seconds", "platform_quota",
                "oauth_user", "oauth_client_id", "publicconfig"}


def user_summary(user):
    return {"id": user["id"], "login": user["login"], "private_root": user["private_root"],
            "deleted": user.get("deleted", False)}


class Control:
    def __init__(self, store, token, faults, request_log, uploads):
        self.store = store
        self.token = token
        self.faults = faults
        self.log = request_log
        self.uploads = uploads
        self.routes = [
            ("GET", r"/_control/health", lambda r, b: json_reply({"ok": True})),
            ("POST", r"/_control/users", self.create_user),
            ("PUT", r"/_control/users/(?P<login>[^/]+)", self.change_user),
            ("DELETE", r"/_control/users/(?P<login>[^/]+)", self.delete_user),
            ("POST", r"/_control/spaces", self.create_space),
            ("POST", r"/_control/tree", self.build_tree),
            ("PUT", r"/_control/rights", self.set_rights),
            ("PUT", r"/_control/folder-quota", self.set_folder_quota),
            ("POST", r"/_control/events", self.add_event),
            ("GET", r"/_control/settings", self.get_settings),
            ("PUT", r"/_control/settings", self.put_settings),
            ("PUT", r"/_control/update", self.set_update),
            ("POST", r"/_control/contacts", self.add_contact),
            ("GET", r"/_control/sessions", self.list_sessions),
            ("GET", r"/_control/shares", self.list_shares),
            ("GET", r"/_control/ulinks", self.list_ulinks),
            ("GET", r"/_control/trash", self.list_trash),
            ("POST", r"/_control/faults", self.add_fault),
            ("GET", r"/_control/faults", lambda r, b: json_reply(self.faults.describe())),
            ("DELETE", r"/_control/faults", self.clear_faults),
            ("DELETE", r"/_control/faults/(?P<id>\d+)", self.remove_fault),
            ("GET", r"/_control/requests", self.get_requests),
            ("DELETE", r"/_control/requests", self.clear_requests),
        ]
        self.routes = [(m, re.compile(p + r"\Z"), h) for m, p, h in self.routes]

    def handle(self, request, reader, app):
        given = request.header(TOKEN_HEADER, "")
        if not hmac.compare_digest(given.encode("utf-8", "surrogateescape"),
                                   self.token.encode("ascii")):
            reader.drain()
            raise ApiError(403, "CONTROL_TOKEN_REQUIRED")
        acting = AS_PATH.match(request.path)
        if acting:
            return self._act_as(request, reader, app, acting)
        for method, pattern, handler in self.routes:
            match = pattern.match(request.path)
            if match and method == request.method:
                request.params = match.groupdict()
                request.body = reader.read_all()
                try:
                    return handler(request, self._body(request))
                except (TypeError, ValueError, AttributeError) as error:
                    # A member of the wrong kind: say so rather than fail inside.
                    raise ApiError(400, "INVALID_CONTROL_REQUEST " + str(error)[:200])
        reader.drain()
        raise ApiError(404, "NOT_FOUND")

    @staticmethod
    def _body(request):
        if not request.body:
            return {}
        value = parse_json(request.body)
        if not isinstance(value, dict):
            raise ApiError(400, "INVALID_JSON")
        return value

    def _user(self, login):
        user = self.store.user_by_login(login)
        if user is None:
            raise ApiError(404, "USER_NOT_FOUND")
        return user

    # /_control/as/<login>/<api path>: the ordinary API, as that user, so that events and
    # changes look as if another client made them.
    def _act_as(self, request, reader, app, match):
        user = self._user(match.group("login"))
        parts = request.raw_path.split("/", 4)
        request.raw_path = "/" + (parts[4] if len(parts) > 4 else "")
        request.path = match.group("rest")
        request.target = request.raw_path + ("?" + request.raw_query if request.raw_query else "")
        return app.run(request, reader, user)

    # ----- users and spaces --------------------------------------------------------------

    def create_user(self, request, body):
        login, password = body.get("login"), body.get("password")
        if not isinstance(login, str) or not isinstance(password, str):
            raise ApiError(400, "LOGIN_AND_PASSWORD_REQUIRED")
        fields = {k: v for k, v in body.items() if k not in ("login", "password")}
        user = model.create_user(self.store, login, password, **fields)
        return json_reply(user_summary(user), 201)

    def change_user(self, request, body):
        with self.store.lock:
            user = self._user(request.params["login"])
            profile_changed = False
            for name in ("firstname", "lastname", "email", "organization", "phone",
                         "language", "expire", "quota", "active", "can_admin",
                         "payment_required"):
                if name in body:
                    user[name] = body[name]
                    profile_changed = True
            if "password" in body:
                user["salt"], user["password"] = model.hash_password(str(body["password"]))
            if "picture_base64" in body:
                data = base64.b64decode(body["picture_base64"])
                user["picture"] = self.store.blobs.put_bytes(data)
            if profile_changed:
                self.store.add_event("EDIT", "Utilisateur", user["id"], 0, user["login"],
                                     [user["id"]])
            self.store.save()
            return json_reply(user_summary(user))

    def delete_user(self, request, body):
        user = self._user(request.params["login"])
        model.delete_user(self.store, user)
        return empty_reply(204)

    def create_space(self, request, body):
        owner = self._user(str(body.get("owner", "")))
        folder = model.create_space(self.store, owner, body.get("name"),
                                    body.get("kind", "shared"), body.get("flags"))
        for login, rights in (body.get("members") or {}).items():
            model.set_rights(self.store, owner["login"], folder["id"], self._user(login),
                             rights)
        with self.store.lock:
            value = views.folder_object(self.store, owner, folder, 0, views.Fields(None))
        return json_reply(value, 201)

    # A large tree in one call, for listing tests and benchmarks.
    def build_tree(self, request, body):
        owner = self._user(str(body.get("owner", "")))
        fanout = body.get("fanout")
        files = body.get("files", 0)
        if not isinstance(fanout, list) or not all(isinstance(n, int) and 0 <= n for n in fanout) \
                or not isinstance(files, int) or files < 0:
            raise ApiError(400, "INVALID_TREE")
        total, width = 0, 1
        for count in fanout:
            width *= count
            total += width
        if total + width * files * 2 > 5_000_000:
            raise ApiError(400, "TREE_TOO_LARGE")
        with self.store.lock:
            parent = self.store.folder(body.get("parent", owner["private_root"]))
            if parent is None:
                raise ApiError(404, "FOLDER_NOT_FOUND")
            content = self.store.blobs.put_bytes(str(body.get("content", "")).encode("utf-8"))
            made = model.build_tree(self.store, owner, parent, fanout, files, content)
        return json_reply(made, 201)

    def set_rights(self, request, body):
        user = self._user(str(body.get("login", "")))
        actor = body.get("actor") or user["login"]
        folder_id = body.get("folder")
        if not isinstance(folder_id, int):
            raise ApiError(400, "FOLDER_REQUIRED")
        rights = model.set_rights(self.store, actor, folder_id, user, body.get("rights"))
        return json_reply({"rights": rights})

    def set_folder_quota(self, request, body):
        with self.store.lock:
            folder = self.store.folder(body.get("folder"))
            if folder is None:
                raise ApiError(404, "FOLDER_NOT_FOUND")
            folder["quota"] = body.get("quota")
            self.store.save()
        return json_reply({"folder": folder["id"], "quota": folder["quota"]})

    # ----- events ------------------------------------------------------------------------

    def add_event(self, request, body):
        """A platform command or any event, for every user or for the named users."""
        if not isinstance(body.get("action"), str):
            raise ApiError(400, "ACTION_REQUIRED")
        logins = body.get("users")
        audience = None if logins is None else [self._user(l)["id"] for l in logins]
        with self.store.lock:
            event = self.store.add_event(body["action"], str(body.get("type", "")),
                                         int(body.get("id_cible", 0)),
                                         int(body.get("id_parent", 0)),
                                         str(body.get("auteur", "admin")), audience)
            self.store.save()
        return json_reply(views.event_object(event), 201)

    # ----- settings ----------------------------------------------------------------------

    def get_settings(self, request, body):
        with self.store.lock:
            value = {k: self.store.settings.get(k) for k in SETTING_KEYS}
            value["next_id"] = self.store.next_id
            value["next_event_id"] = self.store.next_event_id
        return json_reply(value)

    def put_settings(self, request, body):
        if not isinstance(body, dict):
            raise ApiError(400, "INVALID_SETTINGS")
        unknown = set(body) - SETTING_KEYS - {"next_id", "next_event_id"}
        if unknown:
            raise ApiError(400, "UNKNOWN_SETTINGS " + ",".join(sorted(unknown)))
        with self.store.lock:
            for name in ("next_id", "next_event_id"):
                if name in body:
                    value = body[name]
                    if not isinstance(value, int) or value < getattr(self.store, name):
                        raise ApiError(400, "IDS_ONLY_GROW")
                    setattr(self.store, name, value)
            for name in SETTING_KEYS & set(body):
                self.store.settings[name] = body[name]
            self.store.save()
        return self.get_settings(request, {})

    def set_update(self, request, body):
        with self.store.lock:
            update = self.store.settings["update"]
            for name in ("version", "name", "comment"):
                if name in body:
                    update[name] = str(body[name])
            if "content_base64" in body:
                update["md5"] = self.store.blobs.put_bytes(
                    base64.b64decode(body["content_base64"]))
            self.store.save()
            return json_reply(dict(update))

    def add_contact(self, request, body):
        contact = {"id": str(body.get("id", "")), "firstname": str(body.get("firstname", "")),
                   "lastname": str(body.get("lastname", "")), "phone": str(body.get("phone", "")),
                   "email": str(body.get("email", ""))}
        if not contact["id"]:
            raise ApiError(400, "ID_REQUIRED")
        with self.store.lock:
            self.store.contacts.append(contact)
            self.store.save()
        return json_reply(contact, 201)

    # What the platform keeps of the links, so that tests read back the options they set.
    def list_shares(self, request, body):
        with self.store.lock:
            value = [dict(s) for s in self.store.shares.values()]
        return json_reply({"shares": value})

    def list_ulinks(self, request, body):
        with self.store.lock:
            value = [dict(u) for u in self.store.ulinks.values()]
        return json_reply({"ulinks": value})

    # Deleted files keep their versions in the trash; tests look there for a content no live
    # file holds any more.
    def list_trash(self, request, body):
        with self.store.lock:
            value = [{"id": f["id"], "name": f["name"], "parent_id": f["parent_id"],
                      "hashes": [v["md5"] for v in reversed(f["versions"])]}
                     for f in sorted(self.store.files.values(), key=lambda f: f["id"])
                     if f.get("trashed")]
        return json_reply({"files": value})

    def list_sessions(self, request, body):
        with self.uploads.lock:
            value = {key: s.decoder.received for key, s in self.uploads.sessions.items()}
        return json_reply(value)

    # ----- faults and the request log ----------------------------------------------------

    def add_fault(self, request, body):
        rule = self.faults.add(body)
        return json_reply(rule.describe(), 201)

    def clear_faults(self, request, body):
        self.faults.remove(None)
        return empty_reply(204)

    def remove_fault(self, request, body):
        if not self.faults.remove(int(request.params["id"])):
            raise ApiError(404, "FAULT_NOT_FOUND")
        return empty_reply(204)

    def get_requests(self, request, body):
        try:
            since = int(request.query.get("since", "0"))
        except ValueError:
            raise ApiError(400, "INVALID_SINCE")
        # "bodies=0" leaves out the header lines and bodies, for callers that only count.
        with_bodies = request.query.get("bodies", "1") != "0"
        return json_reply({"requests": self.log.describe(since, with_bodies)})

    def clear_requests(self, request, body):
        self.log.clear()
        return empty_reply(204)
