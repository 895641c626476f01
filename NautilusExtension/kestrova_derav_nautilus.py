"""Kestrova Derav in Nautilus: the sync and lock state of each file in the synced folder as an
emblem, and the client's own menu (share link, upload link, lock, unlock...) on a selection.

The requests, the replies and the menu definitions are the client library's business
(kestrova-derav/libkestrova-derav-nautilus.so beside this file); this side only turns its
answers into Nautilus objects."""
import ctypes
import os

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import GObject, Nautilus  # noqa: E402

_library = ctypes.CDLL(os.path.join(os.path.dirname(os.path.realpath(__file__)), "kestrova-derav",
                                    "libkestrova-derav-nautilus.so"))
_library.kv_emblem_for.argtypes = [ctypes.c_char_p]
_library.kv_emblem_for.restype = ctypes.c_char_p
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


class KestrovaDeravExtension(GObject.GObject, Nautilus.InfoProvider, Nautilus.MenuProvider):
    def update_file_info(self, file_info):
        path = _local_path(file_info)
        if path:
            emblem = _library.kv_emblem_for(os.fsencode(path)).decode("utf-8", "replace")
            if emblem:
                file_info.add_emblem(emblem)
        return Nautilus.OperationResult.COMPLETE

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
