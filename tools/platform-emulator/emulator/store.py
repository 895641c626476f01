"""The platform's state: users, folders, files, rights, events, links and tokens.

Everything lives in memory under one lock and is written to DATA/state.json (replaced
whole, so a failed or cut save leaves the previous state) shortly after each change (the saves
of a large state spaced out) and at shutdown, so a restarted emulator picks up where it
stopped. File contents are in the blob store, by MD5.
"""

import datetime
import json
import os
import threading
import time
import traceback

from .atomic_file import replace_file
from .blobs import BlobStore

RIGHT_NAMES = ("can_read", "can_download", "can_write", "can_edit", "can_delete", "can_share")
ALL_RIGHTS = {name: True for name in RIGHT_NAMES}
NO_RIGHTS = {name: False for name in RIGHT_NAMES}

DEFAULT_SETTINGS = {
    "version_header": "7.2.0",
    "event_page_size": 100,
    "event_hold_seconds": 30.0,
    "platform_quota": None,
    "oauth_user": None,
    "oauth_client_id": None,
    "publicconfig": {
        "features": {"lock_read": True, "watermark": False},
        "tessaly": {"init_thread": 2, "presync_thread": 2, "sync_thread": 2, "server": True,
                    "rights": True, "forced_depth": -1},
        "config": {"dlink_min_length": 32},
    },
    "update": {"version": "2.1.11", "name": "KestrovaDeravSetup-2.1.11.exe",
               "comment": "", "md5": None},
}


# Changes coalesce for this long before a save; a save that took t seconds makes the next one
# wait SAVE_SPACING * t at least. A save re-encodes only the records that changed, a few times
# faster than a whole encoding: at 8 a large state still reaches the disk as soon after a
# change as it did at 4 with whole encodings, and saving keeps a smaller share of the CPU.
SAVE_PAUSE = 0.05
SAVE_SPACING = 8


def write_text(handle, text):
    handle.write(text)


# Compact, as the state file has always been written; the C encoder.
encode_json = json.JSONEncoder(ensure_ascii=False, separators=(",", ":")).encode


class SavedTexts:
    """The JSON texts of a collection's records from the last save. Most records do not
    change between two saves, and turning all of them into text again was most of a save's
    time under the lock: a record is encoded again only when it no longer equals the copy
    taken with its text, whoever changed it and however (no field ever changes between a
    boolean and a number, which compare equal)."""

    def __init__(self):
        self.kept = {}  # key -> (copy of the record, its text)
        self.encoded = 0

    def list_text(self, items):
        """The text of the list of records, from (key, record) pairs in their order."""
        kept = self.kept
        keys = []
        parts = []
        for key, record in items:
            entry = kept.get(key)
            if entry is None or entry[0] != record:
                text = encode_json(record)
                # The text read back is the copy: made by the C decoder, and equal to the
                # record exactly when the record would give the same text.
                entry = kept[key] = (json.loads(text), text)
                self.encoded += 1
            keys.append(key)
            parts.append(entry[1])
        if len(kept) > len(keys):  # records that went are forgotten
            self.kept = {key: kept[key] for key in keys}
        return "[" + ",".join(parts) + "]"


_last_stamp = (None, "")


def now_text():
    """The time in whole seconds, ISO 8601 in UTC; made once a second."""
    global _last_stamp
    second = int(time.time())
    known, text = _last_stamp
    if known != second:
        text = datetime.datetime.fromtimestamp(second, datetime.timezone.utc).isoformat()
        _last_stamp = (second, text)
    return text


class Store:
    def __init__(self, data_dir, id_base=1001):
        self.dir = data_dir
        os.makedirs(data_dir, exist_ok=True)
        self.state_path = os.path.join(data_dir, "state.json")
        self.lock = threading.RLock()
        self.save_lock = threading.Lock()
        self.events_changed = threading.Condition(self.lock)
        self.blobs = BlobStore(os.path.join(data_dir, "blobs"))
        self.next_id = id_base
        self.next_event_id = 1
        self.users = {}
        self.folders = {}
        self.files = {}
        self.rights = {}  # (folder id, user id) -> rights dict
        self.events = []
        self.shares = {}
        self.ulinks = {}
        self.tokens = {}  # sha256 of a token -> {"user_id", "kind", "family"}
        self.oauth_codes = {}
        self.contacts = []  # people outside the platform, for the contact search
        self.settings = json.loads(json.dumps(DEFAULT_SETTINGS))
        self.folder_children = {}
        self.file_children = {}
        self.folder_names = {}  # (parent id, name key) -> ids
        self.file_names = {}
        self.file_by_guid = {}
        self._saved_folders = SavedTexts()
        self._saved_files = SavedTexts()
        self._saved_events = SavedTexts()
        if os.path.isfile(self.state_path):
            self._load()
        self._dirty = threading.Event()
        threading.Thread(target=self._writer, daemon=True).start()

    # ----- persistence -------------------------------------------------------------------

    def _load(self):
        with open(self.state_path, encoding="utf-8") as handle:
            state = json.load(handle)
        self.next_id = state["next_id"]
        self.next_event_id = state["next_event_id"]
        self.users = {u["id"]: u for u in state["users"]}
        self.folders = {f["id"]: f for f in state["folders"]}
        self.files = {f["id"]: f for f in state["files"]}
        self.rights = {(r["folder_id"], r["user_id"]): r["rights"] for r in state["rights"]}
        self.events = state["events"]
        self.shares = {s["id"]: s for s in state["shares"]}
        self.ulinks = {u["id"]: u for u in state["ulinks"]}
        self.tokens = state["tokens"]
        self.oauth_codes = state.get("oauth_codes", {})
        self.contacts = state.get("contacts", [])
        for key, value in state.get("settings", {}).items():
            self.settings[key] = value
        for folder in self.folders.values():
            self._index_folder(folder)
        for record in self.files.values():
            self._index_file(record)

    def save(self):
        """Marks the state changed; a writer thread saves it soon after (changes coalesce)."""
        self._dirty.set()

    def _writer(self):
        pause = SAVE_PAUSE
        while True:
            self._dirty.wait()
            time.sleep(pause)
            self._dirty.clear()
            started = time.monotonic()
            try:
                self.flush()
            except Exception:  # keep saving later changes; say what went wrong
                traceback.print_exc()
            # A large state takes a while to turn into text, under the lock that every
            # request needs: the next save waits some times as long, so that saving keeps a
            # small share of the time whatever the state's size.
            pause = max(SAVE_PAUSE, SAVE_SPACING * (time.monotonic() - started))

    def flush(self):
        """Writes the state now (also done at shutdown).

        Requests wait only while the state becomes one text (json.dumps runs the C encoder,
        json.dump the pure-Python one); writing it and syncing it to the disk happen outside
        the lock. Saves run one at a time, so an older text never replaces a newer one."""
        with self.save_lock:
            with self.lock:
                members = (
                    ("next_id", encode_json(self.next_id)),
                    ("next_event_id", encode_json(self.next_event_id)),
                    ("users", encode_json(list(self.users.values()))),
                    ("folders", self._saved_folders.list_text(self.folders.items())),
                    ("files", self._saved_files.list_text(self.files.items())),
                    ("rights", encode_json([{"folder_id": f, "user_id": u, "rights": r}
                                            for (f, u), r in self.rights.items()])),
                    ("events", self._saved_events.list_text(
                        (event["id"], event) for event in self.events)),
                    ("shares", encode_json(list(self.shares.values()))),
                    ("ulinks", encode_json(list(self.ulinks.values()))),
                    ("tokens", encode_json(self.tokens)),
                    ("oauth_codes", encode_json(self.oauth_codes)),
                    ("contacts", encode_json(self.contacts)),
                    ("settings", encode_json(self.settings)),
                )
                text = "{" + ",".join(f"{encode_json(name)}:{value}"
                                      for name, value in members) + "}"
            replace_file(self.state_path, lambda handle: write_text(handle, text))

    def records_encoded(self):
        """How many folder, file and event records the saves turned into text so far."""
        return sum(saved.encoded for saved in
                   (self._saved_folders, self._saved_files, self._saved_events))

    # ----- identifiers -------------------------------------------------------------------

    def new_id(self):
        with self.lock:
            value = self.next_id
            self.next_id += 1
            return value

    # ----- indexes -----------------------------------------------------------------------

    @staticmethod
    def name_key(name):
        # Names match whatever their letter case, as model.same_name compares them.
        return name.casefold()

    def _index_folder(self, folder):
        self.folder_children.setdefault(folder["parent_id"], set()).add(folder["id"])
        self.folder_names.setdefault((folder["parent_id"], self.name_key(folder["name"])),
                                     set()).add(folder["id"])

    def _unindex_folder(self, folder):
        self.folder_children.get(folder["parent_id"], set()).discard(folder["id"])
        self._drop_name(self.folder_names, folder)

    def _index_file(self, record):
        self.file_children.setdefault(record["parent_id"], set()).add(record["id"])
        self.file_names.setdefault((record["parent_id"], self.name_key(record["name"])),
                                   set()).add(record["id"])
        self.file_by_guid[record["guid"]] = record["id"]

    def _unindex_file(self, record):
        self.file_children.get(record["parent_id"], set()).discard(record["id"])
        self._drop_name(self.file_names, record)

    def _drop_name(self, index, item):
        key = (item["parent_id"], self.name_key(item["name"]))
        ids = index.get(key)
        if ids is not None:
            ids.discard(item["id"])
            if not ids:
                del index[key]

    def add_folder(self, folder):
        self.folders[folder["id"]] = folder
        self._index_folder(folder)

    def add_file(self, record):
        self.files[record["id"]] = record
        self._index_file(record)

    def reparent_folder(self, folder, parent_id):
        self._unindex_folder(folder)
        folder["parent_id"] = parent_id
        self._index_folder(folder)

    def rename_folder(self, folder, name):
        self._unindex_folder(folder)
        folder["name"] = name
        self._index_folder(folder)

    def rename_file(self, record, name):
        self._unindex_file(record)
        record["name"] = name
        self._index_file(record)

    def reparent_file(self, record, parent_id):
        self._unindex_file(record)
        record["parent_id"] = parent_id
        self._index_file(record)

    def trash_folder(self, folder):
        folder["trashed"] = True
        self._unindex_folder(folder)

    def trash_file(self, record):
        record["trashed"] = True
        self._unindex_file(record)

    # ----- look-ups ----------------------------------------------------------------------

    def user(self, user_id):
        return self.users.get(user_id)

    def user_by_login(self, login):
        for user in self.users.values():
            if user["login"] == login and not user.get("deleted"):
                return user
        return None

    def folder(self, folder_id):
        folder = self.folders.get(folder_id)
        return folder if folder and not folder.get("trashed") else None

    def file(self, file_id):
        record = self.files.get(file_id)
        return record if record and not record.get("trashed") else None

    def file_by_ref(self, guid):
        file_id = self.file_by_guid.get(guid)
        return self.file(file_id) if file_id is not None else None

    def subfolders(self, folder_id):
        result = [self.folders[i] for i in self.folder_children.get(folder_id, ())]
        return sorted((f for f in result if not f.get("trashed")), key=lambda f: f["id"])

    def subfolder_named(self, folder_id, name):
        """The folder's subfolder of that name in any letter case (the oldest when several)."""
        return self._named(self.folder_names, self.folders, folder_id, name)

    def file_named(self, folder_id, name):
        """The folder's file of that name in any letter case (the oldest when several)."""
        return self._named(self.file_names, self.files, folder_id, name)

    def _named(self, index, items, folder_id, name):
        ids = index.get((folder_id, self.name_key(name)), ())
        found = [items[i] for i in ids if not items[i].get("trashed")]
        return min(found, key=lambda item: item["id"]) if found else None

    def folder_files(self, folder_id):
        result = [self.files[i] for i in self.file_children.get(folder_id, ())]
        return sorted((f for f in result if not f.get("trashed")), key=lambda f: f["id"])

    def top_level_folders(self):
        return self.subfolders(0)

    def top_of(self, folder):
        while folder["parent_id"]:
            folder = self.folders[folder["parent_id"]]
        return folder

    def ancestors(self, folder):
        """The folder and every folder above it, nearest first."""
        chain = [folder]
        while folder["parent_id"]:
            folder = self.folders[folder["parent_id"]]
            chain.append(folder)
        return chain

    def is_inside(self, folder, ancestor_id):
        return any(f["id"] == ancestor_id for f in self.ancestors(folder))

    def folder_path(self, folder):
        """The ids of the folders above it, top first, each followed by "/": "/" for a
        top-level folder. The client appends the folder's own id and looks for its sync
        roots' ids among the parts."""
        above = [f["id"] for f in self.ancestors(folder)[1:]]
        return "/" + "".join(f"{folder_id}/" for folder_id in reversed(above))

    # ----- rights ------------------------------------------------------------------------

    def folder_rights(self, user, folder):
        if user is None or folder is None:
            return dict(NO_RIGHTS)
        top = self.top_of(folder)
        if top.get("owner_id") == user["id"]:
            return dict(ALL_RIGHTS)
        for current in self.ancestors(folder):
            entry = self.rights.get((current["id"], user["id"]))
            if entry is not None:
                return {name: bool(entry.get(name, False)) for name in RIGHT_NAMES}
        return dict(NO_RIGHTS)

    def readers_of(self, folder):
        return [u["id"] for u in self.users.values()
                if not u.get("deleted") and self.folder_rights(u, folder)["can_read"]]

    # ----- events ------------------------------------------------------------------------

    def add_event(self, action, kind, target_id, parent_id, author, audience):
        """Appends one numbered event; audience None means every user sees it."""
        with self.lock:
            event = {"id": self.next_event_id, "id_cible": target_id, "id_parent": parent_id,
                     "auteur": author, "action": action, "type": kind,
                     "audience": None if audience is None else sorted(set(audience))}
            self.next_event_id += 1
            self.events.append(event)
            self.events_changed.notify_all()
            return event

    def events_for(self, user, first, limit):
        """Events with id >= first that the user sees, at most `limit`, and the next id."""
        page = []
        following = None
        for event in self._events_from(first):
            audience = event["audience"]
            if audience is not None and user["id"] not in audience:
                continue
            if len(page) == limit:
                following = event["id"]
                break
            page.append(event)
        return page, following

    def _events_from(self, first):
        # Ids increase, so a binary search finds the start.
        low, high = 0, len(self.events)
        while low < high:
            middle = (low + high) // 2
            if self.events[middle]["id"] < first:
                low = middle + 1
            else:
                high = middle
        return self.events[low:]

    def latest_event_id(self):
        return self.events[-1]["id"] if self.events else 0
