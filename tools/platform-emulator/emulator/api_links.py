"""Share links, upload links and the contact search."""

import hashlib
import secrets

from . import model
from .routing import ApiError, empty_reply, json_reply, parse_id


def _optional_text(body, name):
    value = body.get(name)
    if value is not None and not isinstance(value, str):
        raise ApiError(400, f"INVALID_{name.upper()}")
    return value


def _digest(password):
    if not password:
        return ""
    return hashlib.sha256(password.encode("utf-8")).hexdigest()


class LinkEndpoints:
    def __init__(self, store):
        self.store = store

    def register(self, router):
        router.add("POST", r"/api/share", self.create_share)
        router.add("POST", r"/api/share/email", self.email_share)
        router.add("DELETE", r"/api/share/(?P<id>\d+)", self.delete_share)
        router.add("POST", r"/api/ulink", self.create_ulink)
        router.add("PUT", r"/api/ulink/(?P<id>\d+)", self.update_ulink)
        router.add("DELETE", r"/api/ulink/(?P<id>\d+)", self.delete_ulink)
        router.add("GET", r"/api/invite/workflow", self.search_contacts)

    # ----- share links -------------------------------------------------------------------

    def _share_roots(self, user, roots):
        if not isinstance(roots, list) or not roots:
            raise ApiError(400, "NO_ROOTS")
        entries = []
        for root in roots:
            if not isinstance(root, dict) or root.get("type") not in (0, 1):
                raise ApiError(400, "INVALID_ROOT")
            object_id = parse_id(root.get("id"), "root")
            if root["type"] == 1:
                record = model.readable_file(self.store, user, object_id)
                if not model.file_rights(self.store, user, record)["can_share"]:
                    raise ApiError(403, "FORBIDDEN")
            else:
                folder = model.readable_folder(self.store, user, object_id)
                model.require(self.store, user, folder, "can_share")
            entries.append({"id": object_id, "type": root["type"]})
        return entries

    def _share_object(self, share):
        roots = []
        for root in share["roots"]:
            if root["type"] == 1:
                record = self.store.file(root["id"])
                if record:
                    roots.append(self._entry(record, record["name"], 1))
            else:
                folder = self.store.folder(root["id"])
                if folder:
                    self._folder_entries(folder, folder["name"], roots)
        return {"name": share["name"], "id": share["id"], "key": share["key"],
                "flags": share["flags"], "expiration_date": share["expiration_date"],
                "roots": roots}

    @staticmethod
    def _entry(record, name, entity_type):
        current = record["versions"][-1]
        return {"id": record["id"], "size": current["size"], "name": name,
                "version": len(record["versions"]), "entity_type": entity_type}

    def _folder_entries(self, folder, prefix, roots):
        # Files inside a shared folder are named by their path from that folder's name.
        for record in self.store.folder_files(folder["id"]):
            roots.append(self._entry(record, prefix + "/" + record["name"], 0))
        for child in self.store.subfolders(folder["id"]):
            self._folder_entries(child, prefix + "/" + child["name"], roots)

    def _create_share(self, request, extra=None):
        body = request.json_object()
        user = request.user
        with self.store.lock:
            roots = self._share_roots(user, body.get("roots"))
            flags = body.get("flags", 0)
            if not isinstance(flags, int):
                raise ApiError(400, "INVALID_FLAGS")
            share = {"id": self.store.new_id(), "owner_id": user["id"],
                     "name": _optional_text(body, "name") or "",
                     "key": _optional_text(body, "key") or secrets.token_urlsafe(24),
                     "flags": flags,
                     "expiration_date": _optional_text(body, "expiration_date") or "",
                     "has_password": bool(_optional_text(body, "password")),
                     # Only a digest is kept, so that tests can check the password that was set.
                     "password_sha256": _digest(_optional_text(body, "password")),
                     "roots": roots}
            if extra:
                share.update(extra(body))
            self.store.shares[share["id"]] = share
            self.store.save()
            return json_reply(self._share_object(share), 201)

    def create_share(self, request):
        return self._create_share(request)

    def email_share(self, request):
        def recipients(body):
            people = body.get("recipients")
            if not isinstance(people, list) or not people or not all(
                    isinstance(p, dict) and isinstance(p.get("email"), str) and p["email"]
                    for p in people):
                raise ApiError(400, "INVALID_RECIPIENTS")
            return {"sent_to": [p["email"] for p in people],
                    "recipients": [{"email": p["email"], "phone": p.get("phone", "")}
                                   for p in people],
                    "object": _optional_text(body, "object") or "",
                    "content": _optional_text(body, "content") or ""}
        return self._create_share(request, recipients)

    def delete_share(self, request):
        share_id = parse_id(request.params["id"])
        with self.store.lock:
            share = self.store.shares.get(share_id)
            if share is None:
                raise ApiError(404, "SHARE_NOT_FOUND")
            if share["owner_id"] != request.user["id"]:
                raise ApiError(403, "FORBIDDEN")
            del self.store.shares[share_id]
            self.store.save()
        return empty_reply(204)

    # ----- upload links ------------------------------------------------------------------

    def create_ulink(self, request):
        body = request.json_object()
        user = request.user
        with self.store.lock:
            folder = model.readable_folder(self.store, user,
                                           parse_id(body.get("folder_id"), "folder_id"))
            model.require(self.store, user, folder, "can_write")
            link = {"id": self.store.new_id(), "owner_id": user["id"], "folder_id": folder["id"],
                    "key": _optional_text(body, "key") or secrets.token_urlsafe(16),
                    "expiration_date": _optional_text(body, "expiration_date") or ""}
            self.store.ulinks[link["id"]] = link
            self.store.save()
            return json_reply({"id": link["id"], "key": link["key"]}, 201)

    def _own_link(self, request):
        link = self.store.ulinks.get(parse_id(request.params["id"]))
        if link is None:
            raise ApiError(404, "ULINK_NOT_FOUND")
        if link["owner_id"] != request.user["id"]:
            raise ApiError(403, "FORBIDDEN")
        return link

    # 200 is the only success.
    def update_ulink(self, request):
        body = request.json_object()
        with self.store.lock:
            link = self._own_link(request)
            for name in ("key", "expiration_date"):
                value = _optional_text(body, name)
                if value is not None:
                    link[name] = value
            self.store.save()
            return json_reply({"id": link["id"]})

    def delete_ulink(self, request):
        with self.store.lock:
            link = self._own_link(request)
            del self.store.ulinks[link["id"]]
            self.store.save()
        return empty_reply(204)

    # ----- contact search -------------------------------------------------------------------------

    def search_contacts(self, request):
        text = request.query.get("search", "").casefold()
        with self.store.lock:
            found = []
            for user in self.store.users.values():
                if user.get("deleted") or user["id"] == request.user["id"]:
                    continue
                person = {"id": str(user["id"]), "firstname": user["firstname"],
                          "lastname": user["lastname"], "phone": user["phone"],
                          "email": user["email"]}
                if self._matches(text, person, user["login"]):
                    found.append(person)
            for contact in self.store.contacts:
                if self._matches(text, contact, ""):
                    found.append(dict(contact))
        return json_reply({"objects": found})

    @staticmethod
    def _matches(text, person, login):
        haystack = " ".join([login, person.get("firstname", ""), person.get("lastname", ""),
                             person.get("email", "")]).casefold()
        return text in haystack
