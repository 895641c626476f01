#pragma once

// The seven overlay-icon handlers: which state pair ("get_status": sync state, lock state)
// gives an item each handler's icon, and the decision for one item.

#include <array>
#include <functional>
#include <string>

namespace shellext {
class ShellExtTcpClient;
}

namespace overlay {

struct overlay_handler {
    const char* class_name;    // "CSyncingOverlay"
    const char* key_name;      // the overlay identifier key, "   02_KV_Syncing"
    int icon_index;
    int priority;              // 0 is the highest
    int sync_state;            // selects the icon while the item is not locked (lock state 1)
    int lock_state_alone;      // selects the icon whatever the sync state; 0: none
};

const std::array<overlay_handler, 7>& overlay_handlers();

// The handler's icon for this state pair.
bool state_selects(const overlay_handler& handler, int sync_state, int lock_state);

// The path lies in the area the root covers: a byte-wise prefix, case included; an empty root
// covers every path.
bool root_covers(const std::string& root, const std::string& path);

// Runs a handler's decision; an exception is logged with the handler's class name and gives
// false, so that the file manager never sees it.
bool guarded_decision(const char* class_name, const std::function<bool()>& decision);

// Asks the client for the root and the item's state; false when either cannot be had.
bool isMemberOfStatus(shellext::ShellExtTcpClient& client, const std::string& path, const overlay_handler& handler);

}  // namespace overlay
