#pragma once

// The C interface of the extension library that the extension's Python side calls (ctypes):
// the command client, the overlay rules and the menu reader of the Windows extensions, run
// for Nautilus. Texts are UTF-8; a returned text stays valid until the next call of the same
// function on the same thread. A selection is an array of `count` paths, so that no character of
// a name can split or join them.

extern "C" {

// Emblems never wait for the client on the caller's thread (emblem_service.h). The emblem name
// for a file as last known ("" when it gets none: outside the sync folder, no state, or the
// client not running), or null when it is not known: kv_request_emblem then asks for it, and a
// "done" event tells when it is known.
const char* kv_cached_emblem(const char* path);
void kv_request_emblem(const char* path);
// A descriptor readable while events wait; the first call starts the extension's threads.
int kv_events_fd();
// The waiting events, each "done" or "changed", a tab, a path ("*" for every item), "\n".
const char* kv_take_events();

// The menu lines (NautilusExtension/core/nautilus_rules.h) for a selection of paths, each ended
// by "\n" and split at "\n" only; "" when no selected path lies in the sync folder or the client
// does not answer; a notice when a selected path cannot be sent as it is.
const char* kv_menu_for(const char* const* paths, int count);

// Sends a menu's command for the selection's paths inside the sync folder; 1 when it was sent.
int kv_run_command(int command, const char* const* paths, int count);

}
