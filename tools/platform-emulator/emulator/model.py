"""Changes to the platform, with their rights, locks, quota and name checks and events.

Every public function takes the acting user, works under the store lock, records the events
other clients will see, and saves the state. Refusals raise ApiError with the platform's
status.
"""

import hashlib
import os
import re
import uuid

from .routing import ApiError
from .store import ALL_RIGHTS, RIGHT_NAMES, now_text

# Control characters and the ones file systems or paths reserve: one regular expression
# looks at a name faster than a test of each character.
FORBIDDEN_NAME_CHAR = re.compile(r'[\x00-\x1f/\\:*?"<>|]')

# Pseudo folders as a client may send them, signed or as unsigned 64-bit values.
PSEUDO_ROOT = {0, -1, 2**64 - 1}
PSEUDO_OTHER = {-2, -3, 2**64 - 2, 2**64 - 3}
FLAG_PRIVATE = 6
FLAG_SHARED = 4
FLAG_COMPANY = 2


def hash_password(password, salt=None):
    salt = salt or os.urandom(16).hex()
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(salt), 20000)
    return salt, digest.hex()


def check_name(name):
    if not isinstance(name, str) or name.strip() == "" or name in (".", ".."):
        raise ApiError(422, "INVALID_NAME")
    if len(name.encode("utf-8")) > 255 or FORBIDDEN_NAME_CHAR.search(name):
        raise ApiError(422, "INVALID_NAME")


def same_name(a, b):
    return a.casefold() == b.casefold()


# ----- users ------------------------------------------------------------------------------

def create_user(store, login, password, **fields):
    with store.lock:
        if not login or store.user_by_login(login):
            raise ApiError(409, "USER_EXISTS")
        salt, digest = hash_password(password)
        user_id = store.new_id()
        language = fields.get("language", "en")
        user = {
            "id": user_id, "login": login, "salt": salt, "password": digest,
            "firstname": fields.get("firstname", login.capitalize()),
            "lastname": fields.get("lastname", "Tester"),
            "email": fields.get("email", f"{login}@example.test"),
            "organization": fields.get("organization", "Kestrova Test"),
            "phone": fields.get("phone", ""),
            "language": language,
            "active": bool(fields.get("active", True)),
            "can_admin": bool(fields.get("can_admin", False)),
            "quota": fields.get("quota"),
            "expire": fields.get("expire"),
            "deleted": False,
            "payment_required": bool(fields.get("payment_required", False)),
            "picture": None,
        }
        store.users[user_id] = user
        root_name = fields.get("root_name") or (
            "Mes documents" if language == "fr" else "My documents")
        root = _new_folder(store, root_name, 0, user_id, FLAG_PRIVATE)
        user["private_root"] = root["id"]
        store.save()
        return user


def check_password(user, password):
    _, digest = hash_password(password, user["salt"])
    return digest == user["password"]


def delete_user(store, user):
    with store.lock:
        user["deleted"] = True
        # Refresh tokens stay so that the token endpoint can answer 410 ("user deleted").
        store.tokens = {k: v for k, v in store.tokens.items()
                        if v["user_id"] != user["id"] or v["kind"] != "access"}
        store.add_event("DELETE", "Utilisateur", user["id"], 0, user["login"], [user["id"]])
        store.save()


def private_root(store, user):
    return store.folder(user["private_root"])


# ----- quota ------------------------------------------------------------------------------

def file_size(record):
    return record["versions"][-1]["size"]


def used_in_tree(store, folder):
    total = sum(file_size(f) for f in store.folder_files(folder["id"]))
    for child in store.subfolders(folder["id"]):
        total += used_in_tree(store, child)
    return total


def used_by_platform(store):
    return sum(file_size(f) for f in store.files.values() if not f.get("trashed"))


def used_by_user(store, user):
    return sum(file_size(f) for f in store.files.values()
               if not f.get("trashed") and f.get("owner_id") == user["id"])


def quota_holder(store, folder):
    for current in store.ancestors(folder):
        if current.get("quota") is not None:
            return current
    return None


def check_quota(store, user, folder, delta):
    if delta <= 0:
        return
    platform = store.settings.get("platform_quota")
    if platform is not None and used_by_platform(store) + delta > platform:
        raise ApiError(507, "QUOTA_EXCEEDED")
    if user.get("quota") is not None and used_by_user(store, user) + delta > user["quota"]:
        raise ApiError(507, "QUOTA_EXCEEDED")
    holder = quota_holder(store, folder)
    if holder is not None and used_in_tree(store, holder) + delta > holder["quota"]:
        raise ApiError(507, "QUOTA_EXCEEDED")


# ----- folders ----------------------------------------------------------------------------

def _new_folder(store, name, parent_id, owner_id, flags):
    stamp = now_text()
    folder = {"id": store.new_id(), "name": name, "parent_id": parent_id,
              "owner_id": owner_id, "flags": flags, "creation": stamp,
              "modification": stamp, "trashed": False, "quota": None}
    store.add_folder(folder)
    return folder


def readable_folder(store, user, folder_id):
    """The folder if the user may see it; 404 when unknown, 403 when hidden."""
    folder = store.folder(folder_id)
    if folder is None:
        raise ApiError(404, "FOLDER_NOT_FOUND")
    if not store.folder_rights(user, folder)["can_read"]:
        raise ApiError(403, "FORBIDDEN")
    return folder


def resolve_parent(store, user, parent_id):
    """A destination folder: the pseudo ids mean the user's private root."""
    if parent_id in PSEUDO_ROOT:
        return private_root(store, user)
    if parent_id in PSEUDO_OTHER:
        raise ApiError(403, "FORBIDDEN")
    return readable_folder(store, user, parent_id)


def require(store, user, folder, right):
    if not store.folder_rights(user, folder)[right]:
        raise ApiError(403, "FORBIDDEN")


def _folder_event(store, action, folder, author):
    parent = store.folder(folder["parent_id"]) if folder["parent_id"] else folder
    store.add_event(action, "Dossier", folder["id"], folder["parent_id"], author,
                    store.readers_of(parent) if parent else None)


def find_subfolder(store, parent_id, name):
    return store.subfolder_named(parent_id, name)


def find_file(store, parent_id, name):
    return store.file_named(parent_id, name)


def create_folder(store, user, parent_id, name):
    """(folder, created): an existing folder of that name (any letter case) is returned."""
    with store.lock:
        parent = resolve_parent(store, user, parent_id)
        check_name(name)
        existing = find_subfolder(store, parent["id"], name)
        if existing is not None:
            return existing, False
        require(store, user, parent, "can_write")
        folder = _new_folder(store, name, parent["id"], store.top_of(parent)["owner_id"], 0)
        _folder_event(store, "NEW", folder, user["login"])
        store.save()
        return folder, True


def build_tree(store, owner, parent, fanout, files_per_folder, content):
    """Seeds a tree below `parent` at once, without events: fanout[i] folders in each folder
    of level i ("F<level>-<n>"), and `files_per_folder` files ("file-<n>.txt", the content of
    that MD5) in each folder of the last level. Answers the counts made."""
    with store.lock:
        size = store.blobs.size(content)
        stamp = now_text()
        level = [parent]
        folders = files = 0
        for depth, count in enumerate(fanout):
            below = []
            for folder in level:
                for n in range(count):
                    child = _new_folder(store, f"F{depth + 1}-{n}", folder["id"],
                                        folder["owner_id"], 0)
                    below.append(child)
            folders += len(below)
            level = below
        for folder in level:
            for n in range(files_per_folder):
                version = {"id": store.new_id(), "md5": content, "size": size,
                           "modification": stamp, "author": owner["login"]}
                store.add_file({"id": store.new_id(), "guid": str(uuid.uuid4()),
                                "name": f"file-{n}.txt", "parent_id": folder["id"],
                                "creation": stamp, "owner_id": owner["id"],
                                "versions": [version], "lock": None, "trashed": False})
                files += 1
        store.save()
        return {"folders": folders, "files": files}


def create_space(store, owner, name, kind, flags=None):
    """A top-level shared or company folder owned by `owner`."""
    with store.lock:
        check_name(name)
        if flags is None:
            flags = {"shared": FLAG_SHARED, "company": FLAG_COMPANY,
                     "private": FLAG_PRIVATE}.get(kind)
            if flags is None:
                raise ApiError(400, "INVALID_KIND")
        folder = _new_folder(store, name, 0, owner["id"], flags)
        store.add_event("NEW", "Dossier", folder["id"], 0, owner["login"], [owner["id"]])
        store.save()
        return folder


def rename_folder(store, user, folder_id, name):
    with store.lock:
        folder = readable_folder(store, user, folder_id)
        check_name(name)
        if folder["parent_id"] == 0:
            raise ApiError(403, "FORBIDDEN")
        require(store, user, store.folder(folder["parent_id"]), "can_write")
        other = find_subfolder(store, folder["parent_id"], name)
        if other is not None and other["id"] != folder["id"]:
            raise ApiError(409, "NAME_TAKEN")
        store.rename_folder(folder, name)
        folder["modification"] = now_text()
        _folder_event(store, "EDIT", folder, user["login"])
        store.save()
        return folder


def move_folder(store, user, folder_id, parent_id):
    with store.lock:
        folder = readable_folder(store, user, folder_id)
        target = resolve_parent(store, user, parent_id)
        if folder["parent_id"] == 0:
            raise ApiError(403, "FORBIDDEN")
        require(store, user, folder, "can_delete")
        require(store, user, target, "can_write")
        if store.is_inside(target, folder["id"]):
            raise ApiError(409, "MOVE_INTO_ITSELF")
        other = find_subfolder(store, target["id"], folder["name"])
        if other is not None and other["id"] != folder["id"]:
            raise ApiError(409, "NAME_TAKEN")
        old_parent = store.folder(folder["parent_id"])
        readers = set(store.readers_of(old_parent))
        store.reparent_folder(folder, target["id"])
        folder["modification"] = now_text()
        readers.update(store.readers_of(target))
        store.add_event("EDIT", "Dossier", folder["id"], target["id"], user["login"], readers)
        store.save()
        return folder


def delete_folder(store, user, folder_id):
    with store.lock:
        folder = store.folder(folder_id)
        if folder is None:
            raise ApiError(404, "FOLDER_NOT_FOUND")
        if not store.folder_rights(user, folder)["can_read"]:
            raise ApiError(403, "FORBIDDEN")
        if folder["parent_id"] == 0:
            raise ApiError(403, "FORBIDDEN")
        require(store, user, folder, "can_delete")
        _folder_event(store, "DELETE", folder, user["login"])
        _trash_tree(store, folder)
        store.save()


def _trash_tree(store, folder):
    for child in store.subfolders(folder["id"]):
        _trash_tree(store, child)
    for record in store.folder_files(folder["id"]):
        store.trash_file(record)
    store.trash_folder(folder)


# ----- files ------------------------------------------------------------------------------

def readable_file(store, user, file_id):
    record = store.file(file_id)
    if record is None:
        raise ApiError(404, "FILE_NOT_FOUND")
    if not store.folder_rights(user, store.folder(record["parent_id"]))["can_read"]:
        raise ApiError(403, "FORBIDDEN")
    return record


def readable_content(store, user, content_id):
    """(file, version): the current version for a file id, or the version of that id."""
    if store.file(content_id) is not None:
        record = readable_file(store, user, content_id)
        return record, record["versions"][-1]
    for record in store.files.values():
        if record.get("trashed"):
            continue
        for version in record["versions"]:
            if version["id"] == content_id:
                return readable_file(store, user, record["id"]), version
    raise ApiError(404, "FILE_NOT_FOUND")


def file_rights(store, user, record):
    return store.folder_rights(user, store.folder(record["parent_id"]))


def locked_by_other(record, user):
    lock = record.get("lock")
    return lock is not None and lock["owner_id"] != user["id"]


def _file_event(store, action, record, author):
    parent = store.folder(record["parent_id"])
    store.add_event(action, "Fichier", record["id"], record["parent_id"], author,
                    store.readers_of(parent))


def _new_version(store, user, md5, size):
    return {"id": store.new_id(), "md5": md5, "size": size, "modification": now_text(),
            "author": user["login"]}


def new_file(store, user, parent, name, md5, size):
    """A new file in `parent` whose content (md5) is already in the blob store."""
    with store.lock:
        check_name(name)
        require(store, user, parent, "can_write")
        if find_file(store, parent["id"], name) is not None:
            raise ApiError(409, "NAME_TAKEN")
        check_quota(store, user, parent, size)
        stamp = now_text()
        record = {"id": store.new_id(), "guid": str(uuid.uuid4()), "name": name,
                  "parent_id": parent["id"], "creation": stamp, "owner_id": user["id"],
                  "versions": [_new_version(store, user, md5, size)], "lock": None,
                  "trashed": False}
        store.add_file(record)
        _file_event(store, "NEW", record, user["login"])
        store.save()
        return record


def create_file(store, user, parent_id, name, md5):
    """(file, created): an existing name answers that file; a new one takes the content
    known for `md5`, or stays empty when the platform has no such content."""
    with store.lock:
        parent = resolve_parent(store, user, parent_id)
        check_name(name)
        existing = find_file(store, parent["id"], name)
        if existing is not None:
            if locked_by_other(existing, user):
                raise ApiError(423, "LOCKED")
            return existing, False
        if not (isinstance(md5, str) and store.blobs.has(md5.lower())):
            md5 = hashlib.md5(b"").hexdigest()
        md5 = md5.lower()
        return new_file(store, user, parent, name, md5, store.blobs.size(md5)), True


def add_version(store, user, record, md5, size):
    with store.lock:
        if store.file(record["id"]) is None:
            raise ApiError(404, "FILE_NOT_FOUND")
        parent = store.folder(record["parent_id"])
        rights = store.folder_rights(user, parent)
        if not rights["can_read"]:
            raise ApiError(404, "FILE_NOT_FOUND")
        if not rights["can_write"]:
            raise ApiError(403, "FORBIDDEN")
        if locked_by_other(record, user):
            raise ApiError(423, "LOCKED")
        check_quota(store, user, parent, size - file_size(record))
        record["versions"].append(_new_version(store, user, md5, size))
        _file_event(store, "EDIT", record, user["login"])
        store.save()
        return record


def delete_file(store, user, file_id):
    with store.lock:
        record = readable_file(store, user, file_id)
        require(store, user, store.folder(record["parent_id"]), "can_delete")
        if locked_by_other(record, user):
            raise ApiError(409, "LOCKED")
        _file_event(store, "DELETE", record, user["login"])
        store.trash_file(record)
        store.save()


def rename_file(store, user, file_id, name):
    with store.lock:
        record = readable_file(store, user, file_id)
        check_name(name)
        require(store, user, store.folder(record["parent_id"]), "can_write")
        if locked_by_other(record, user):
            raise ApiError(423, "LOCKED")
        other = find_file(store, record["parent_id"], name)
        if other is not None and other["id"] != record["id"]:
            raise ApiError(409, "NAME_TAKEN")
        store.rename_file(record, name)
        _file_event(store, "EDIT", record, user["login"])
        store.save()
        return record


def move_file(store, user, file_id, parent_id):
    with store.lock:
        record = readable_file(store, user, file_id)
        target = resolve_parent(store, user, parent_id)
        require(store, user, store.folder(record["parent_id"]), "can_delete")
        require(store, user, target, "can_write")
        if locked_by_other(record, user):
            raise ApiError(423, "LOCKED")
        if find_file(store, target["id"], record["name"]) not in (None, record):
            raise ApiError(409, "NAME_TAKEN")
        # One EDIT for a rename, a move or new content: readers of either folder see it.
        readers = set(store.readers_of(store.folder(record["parent_id"])))
        store.reparent_file(record, target["id"])
        readers.update(store.readers_of(target))
        store.add_event("EDIT", "Fichier", record["id"], target["id"], user["login"], readers)
        store.save()
        return record


# ----- locks ------------------------------------------------------------------------------

def lock_file(store, user, file_id, readable=True, writeable=False):
    with store.lock:
        record = readable_file(store, user, file_id)
        if not file_rights(store, user, record)["can_write"]:
            raise ApiError(403, "FORBIDDEN")
        if locked_by_other(record, user):
            raise ApiError(423, "LOCKED")
        if record.get("lock") is None:
            record["lock"] = {"owner_id": user["id"], "readable": bool(readable),
                              "writeable": bool(writeable)}
            store.add_event("NEW", "Lock", record["id"], record["parent_id"], user["login"],
                            store.readers_of(store.folder(record["parent_id"])))
            store.save()
        return record


def unlock_file(store, user, file_id, whoever_set_it=False):
    """Removes the lock; with whoever_set_it ("?all") also another user's lock, for a user
    who may write the file."""
    with store.lock:
        record = readable_file(store, user, file_id)
        lock = record.get("lock")
        if lock is None:
            return record
        if lock["owner_id"] != user["id"]:
            if not whoever_set_it:
                raise ApiError(423, "LOCKED")
            if not file_rights(store, user, record)["can_write"] and not user.get("can_admin"):
                raise ApiError(403, "FORBIDDEN")
        record["lock"] = None
        store.add_event("DELETE", "Lock", record["id"], record["parent_id"], user["login"],
                        store.readers_of(store.folder(record["parent_id"])))
        store.save()
        return record


# ----- rights -----------------------------------------------------------------------------

def set_rights(store, actor_login, folder_id, user, rights):
    """Sets (or with rights None removes) a user's entry on a folder, with its event."""
    with store.lock:
        folder = store.folder(folder_id)
        if folder is None:
            raise ApiError(404, "FOLDER_NOT_FOUND")
        key = (folder["id"], user["id"])
        before = store.rights.get(key)
        audience = set(store.readers_of(folder)) | {user["id"]}
        if rights is None:
            if before is None:
                return None
            del store.rights[key]
            action = "DELETE"
        else:
            if not isinstance(rights, dict):
                raise ApiError(400, "INVALID_RIGHTS")
            entry = {name: bool(rights.get(name, False)) for name in RIGHT_NAMES}
            if rights.get("all"):
                entry = dict(ALL_RIGHTS)
            store.rights[key] = entry
            action = "NEW" if before is None else "EDIT"
        audience |= set(store.readers_of(folder))
        # A rights event names the account whose entry changed and, as its parent, the folder.
        store.add_event(action, "Droit", user["id"], folder["id"], actor_login, audience)
        store.save()
        return store.rights.get(key)
