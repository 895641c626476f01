#pragma once

// The C interface of the extension library that the extension's Python side calls (ctypes):
// the command client, the overlay rules and the menu reader of the Windows extensions, run
// for Nautilus. Texts are UTF-8; a returned text stays valid until the next call of the same
// function on the same thread. A selection is an array of `count` paths, so that no character of
// a name can split or join them.

extern "C" {

// The emblem name for a file, "" when it gets none (outside the sync folder, no state, or the
// client not running).
const char* kv_emblem_for(const char* path);

// The menu lines (NautilusExtension/core/nautilus_rules.h) for a selection of paths, each ended
// by "\n" and split at "\n" only; "" when no selected path lies in the sync folder or the client
// does not answer; a notice when a selected path cannot be sent as it is.
const char* kv_menu_for(const char* const* paths, int count);

// Sends a menu's command for the selection's paths inside the sync folder; 1 when it was sent.
int kv_run_command(int command, const char* const* paths, int count);

}
