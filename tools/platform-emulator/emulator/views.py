"""The JSON objects the platform sends: folders, files, versions, accounts, quotas, events."""

from . import model

ALL_LEVELS = 1 << 30


class Fields:
    """The members a request asks for with `_query=folder.x,file.y,...` (all when absent)."""

    def __init__(self, query):
        self.all = query is None
        self.folder = set()
        self.file = set()
        for item in (query or "").split(","):
            prefix, _, name = item.strip().partition(".")
            if prefix == "folder":
                self.folder.add(name)
            elif prefix == "file":
                self.file.add(name)
            elif prefix and not name:
                self.folder.add(prefix)
                self.file.add(prefix)
        self.subfolders = self.all or "folders" in self.folder
        self.files = self.all or "files" in self.folder

    def folder_wants(self, name):
        if self.all:
            return True
        # A folder read may name its fields with the "file." prefix (the path read does).
        return name in self.folder or (name in self.file and name not in ("folders", "files"))

    def file_wants(self, name):
        return self.all or name in self.file


def levels_for_depth(depth):
    """depth 0 and 1: the folder and its direct content; d: content down to level d-1."""
    return ALL_LEVELS if depth < 0 else max(depth, 1)


def lock_object(store, record):
    lock = record.get("lock")
    if not lock:
        return {}
    owner = store.user(lock["owner_id"])
    return {"owner_id": str(lock["owner_id"]), "owner": owner["login"] if owner else "",
            "readable": lock["readable"], "writeable": lock["writeable"]}


def folder_object(store, user, folder, levels, fields):
    rights = store.folder_rights(user, folder)
    owner = store.user(folder["owner_id"])
    subfolders = [f for f in store.subfolders(folder["id"])
                  if store.folder_rights(user, f)["can_read"]]
    values = [
        ("id", lambda: folder["id"]),
        ("name", lambda: folder["name"]),
        ("parent_id", lambda: folder["parent_id"]),
    ]
    values += [(name, (lambda n=name: rights[n])) for name in (
        "can_read", "can_download", "can_write", "can_edit", "can_delete", "can_share")]
    values += [
        ("flags", lambda: folder["flags"]),
        ("nb_d_folders", lambda: len(subfolders)),
        ("nb_folders", lambda: len(subfolders)),
        ("size", lambda: model.used_in_tree(store, folder)),
        ("creation", lambda: folder["creation"]),
        ("modification", lambda: folder["modification"]),
        ("owner_id", lambda: str(folder["owner_id"])),
        ("owner", lambda: owner["login"] if owner else ""),
        ("path", lambda: store.folder_path(folder)),
    ]
    result = {name: make() for name, make in values if fields.folder_wants(name)}
    if levels > 0 and (fields.subfolders or fields.files):
        content = {}
        if fields.subfolders:
            content["folders"] = [folder_object(store, user, child, levels - 1, fields)
                                  for child in subfolders]
        if fields.files:
            content["files"] = [file_object(store, user, record, fields)
                                for record in store.folder_files(folder["id"])]
        result["content"] = content
    return result


_FILE_RIGHTS = ("can_download", "can_write", "can_edit", "can_delete", "can_share")


def file_object(store, user, record, fields=None):
    folder = store.folder(record["parent_id"])
    rights = store.folder_rights(user, folder)
    current = record["versions"][-1]
    result = {"id": record["id"], "guid": record["guid"], "parent_id": record["parent_id"],
              "name": record["name"], "hash": current["md5"], "size": current["size"]}
    for name in _FILE_RIGHTS:
        result[name] = rights[name]
    result["modification"] = current["modification"]
    result["creation"] = record["creation"]
    if fields is not None and not fields.all:
        result = {name: value for name, value in result.items() if name in fields.file}
        if "path" in fields.file:
            result["path"] = object_path(store, record, store.top_of(folder))
    else:
        result["path"] = object_path(store, record, store.top_of(folder))
    result["lock"] = lock_object(store, record)
    return result


def version_objects(store, user, record):
    """Every version, newest (the current one) first."""
    rights = model.file_rights(store, user, record)
    result = []
    for version in reversed(record["versions"]):
        item = {"id": version["id"], "name": record["name"], "size": version["size"],
                "hash": version["md5"]}
        for name in ("can_download", "can_write", "can_edit", "can_delete", "can_share"):
            item[name] = rights[name]
        item["modification"] = version["modification"]
        item["lock"] = lock_object(store, record)
        result.append(item)
    return result


def object_path(store, target, root):
    """Path of a file or folder below `root` ("/a/b.txt"), or None when not below it."""
    if "versions" in target:
        folder = store.folder(target["parent_id"])
        tail = [target["name"]]
    else:
        folder = target
        tail = []
    names = []
    for current in store.ancestors(folder):
        if current["id"] == root["id"]:
            return "/" + "/".join(list(reversed(names)) + tail)
        names.append(current["name"])
    return None


def visible_top_level(store, user):
    return [f for f in store.top_level_folders() if store.folder_rights(user, f)["can_read"]]


def account_object(store, user):
    return {
        "id": str(user["id"]),
        "lastname": user["lastname"],
        "firstname": user["firstname"],
        "login": user["login"],
        "email": user["email"],
        "roots": [f["id"] for f in visible_top_level(store, user)],
        "organization": user["organization"],
        "phone": user["phone"],
        "active": user["active"],
        "language": user["language"],
        "quota": user["quota"],
        "expire": user["expire"],
        "can_admin": user["can_admin"],
    }


def space_type(store, user, folder):
    flags = folder["flags"]
    if flags & 0x4 and flags & 0x2:
        return "private" if folder["owner_id"] == user["id"] else "shared"
    if flags & 0x4:
        return "shared"
    return "company"


def event_object(event):
    return {key: event[key] for key in ("id", "id_cible", "id_parent", "auteur", "action",
                                        "type")}


def quota_part(quota, used):
    return {"quota": quota, "used": used}
