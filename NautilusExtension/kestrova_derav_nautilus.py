"""Kestrova Derav in Nautilus: the sync and lock state of each file in the synced folder as an
emblem, and the client's own menu (share link, upload link, lock, unlock...) on a selection.

The requests, the replies and the menu definitions are the client library's business
(kestrova-derav/libkestrova-derav-nautilus.so beside this file); this side only turns its
answers into Nautilus objects. Nautilus's main loop never waits for the client: an emblem not
known yet is answered later, and the items whose state changed are invalidated, both as the
library's events tell."""
import ctypes
import os

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import Gio, GLib, GObject, Nautilus  # noqa: E402

_library = ctypes.CDLL(os.path.join(os.path.dirname(os.path.realpath(__file__)), "kestrova-derav",
                                    "libkestrova-derav-nautilus.so"))
_library.kv_cached_emblem.argtypes = [ctypes.c_char_p]
_library.kv_cached_emblem.restype = ctypes.c_char_p
_library.kv_request_emblem.argtypes = [ctypes.c_char_p]
_library.kv_request_emblem.restype = None
_library.kv_events_fd.argtypes = []
_library.kv_events_fd.restype = ctypes.c_int
_library.kv_take_events.argtypes = []
_library.kv_take_events.restype = ctypes.c_char_p
_library.kv_menu_for.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
_library.kv_menu_for.restype = ctypes.c_char_p
_library.kv_run_command.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
_library.kv_run_command.restype = ctypes.c_int


def _local_path(file_info):
    location = file_info.get_location()
    return location.get_path() if location is not None else None


def _selection(files):
    return [os.fsencode(path) for path in map(_local_path, files) if path]


def _paths_array(selection):
    # Handed over one by one: any character of a name may be part of it.
    return (ctypes.c_char_p * len(selection))(*selection), len(selection)


def _run(_item, command, selection):
    _library.kv_run_command(command, *_paths_array(selection))


def _lookup(path):
    # The file info Nautilus holds for the path, if it holds one.
    return Nautilus.FileInfo.lookup(Gio.File.new_for_path(path))


# Paths whose emblem was asked, so that "every item" reaches them; a bound keeps it small.
_MAX_SHOWN = 100000


class KestrovaDeravExtension(GObject.GObject, Nautilus.InfoProvider, Nautilus.MenuProvider):
    def __init__(self):
        super().__init__()
        # Path -> the updates waiting for its emblem: (provider, handle, closure, file info).
        self._waiting = {}
        self._shown = set()
        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, _library.kv_events_fd(), GLib.IOCondition.IN, self._on_events)

    def update_file_info_full(self, provider, handle, closure, file_info):
        path = _local_path(file_info)
        if not path:
            return Nautilus.OperationResult.COMPLETE
        encoded = os.fsencode(path)
        if len(self._shown) >= _MAX_SHOWN:
            self._shown.clear()
        self._shown.add(encoded)
        emblem = _library.kv_cached_emblem(encoded)
        if emblem is not None:
            if emblem:
                file_info.add_emblem(emblem.decode("utf-8", "replace"))
            return Nautilus.OperationResult.COMPLETE
        self._waiting.setdefault(encoded, []).append((provider, handle, closure, file_info))
        _library.kv_request_emblem(encoded)
        return Nautilus.OperationResult.IN_PROGRESS

    def cancel_update(self, provider, handle):
        for path, updates in list(self._waiting.items()):
            updates[:] = [update for update in updates if update[1] != handle]
            if not updates:
                del self._waiting[path]

    def _on_events(self, _fd, _condition):
        for event in _library.kv_take_events().split(b"\n"):
            kind, _, path = event.partition(b"\t")
            if kind == b"done":
                self._complete(path)
            elif kind == b"changed":
                for shown in list(self._shown) if path == b"*" else [path]:
                    self._invalidate(shown)
        return GLib.SOURCE_CONTINUE

    def _complete(self, path):
        emblem = _library.kv_cached_emblem(path)
        for provider, handle, closure, file_info in self._waiting.pop(path, []):
            if emblem:
                file_info.add_emblem(emblem.decode("utf-8", "replace"))
            Nautilus.info_provider_update_complete_invoke(closure, provider, handle, Nautilus.OperationResult.COMPLETE)

    def _invalidate(self, path):
        file_info = _lookup(os.fsdecode(path))
        if file_info is not None:
            file_info.invalidate_extension_info()
        else:
            self._shown.discard(path)

    def get_file_items(self, files):
        selection = _selection(files)
        if not selection:
            return []
        top = []
        # The menu of each depth that entries are added to; Nautilus has no separators.
        levels = [top.append]
        # The library ends each line with "\n" and keeps other line breaks inside labels, which
        # splitlines() would break on.
        lines = _library.kv_menu_for(*_paths_array(selection)).decode("utf-8", "replace").split("\n")
        for number, line in enumerate(line for line in lines if line):
            kind, depth, command, disabled, label = line.split("\t", 4)
            depth = int(depth)
            if kind == "separator" or depth >= len(levels):
                continue
            del levels[depth + 1:]
            item = Nautilus.MenuItem(name="KestrovaDerav::%d" % number, label=label, sensitive=disabled != "1")
            levels[depth](item)
            if kind == "menu":
                submenu = Nautilus.Menu()
                item.set_submenu(submenu)
                levels.append(submenu.append_item)
            else:
                item.connect("activate", _run, int(command), selection)
        return top
