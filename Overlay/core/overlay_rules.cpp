/*
 * Decides whether one overlay handler's icon applies to a path. isMemberOfStatus() gets the root
 * and the state pair from the client and leaves the choice to state_selects(), which reads the
 * handler's table row. Several handlers can accept the same pair, and their priorities then settle
 * which icon shows.
 */
#include "Overlay/core/overlay_rules.h"

#include "ShellExtCommon/core/tcp_client.h"
#include "core/log.h"

#include <exception>

namespace overlay {

const std::array<overlay_handler, 7>& overlay_handlers() {
    // The rows are in icon order, and other code addresses them by position, so a row must keep
    // its place.
    static const std::array<overlay_handler, 7> handlers = {{
        {"CSyncingOverlay", "   02_KV_Syncing", 0, 0, 2, 0},
        {"CCheckedOverlay", "   01_KV_Checked", 1, 1, 1, 0},
        {"CLockedOverlay", "   04_KV_Locked", 2, 3, 3, 2},
        {"CSomeoneElseLockedOverlay", "   05_KV_LockedByOther", 3, 2, 3, 3},
        {"COfflineOverlay", "   06_KV_Offline", 4, 5, 4, 0},
        {"CErrorOverlay", "   07_KV_Error", 5, 6, 6, 0},
        {"COnlineOverlay", "   03_KV_Online", 6, 4, 5, 0},
    }};
    return handlers;
}

// The pair (3, 1) selects both locked rows, and the one with priority 2,
// CSomeoneElseLockedOverlay, wins. The pair (2, 2) selects only CLockedOverlay. The test against 0
// keeps a lock state of 0 from matching every row that has no lock state of its own.
bool state_selects(const overlay_handler& handler, int sync_state, int lock_state) {
    if (lock_state == 1) return sync_state == handler.sync_state;
    return handler.lock_state_alone != 0 && lock_state == handler.lock_state_alone;
}

bool root_covers(const std::string& root, const std::string& path) {
    if (root.size() > path.size()) return false;
    return path.compare(0, root.size(), root) == 0;
}

bool guarded_decision(const char* class_name, const std::function<bool()>& decision) {
    const std::string prefix = std::string("Exception in ") + class_name + "::IsMemberOf";
    try {
        return decision();
    } catch (const std::exception& error) {
        helpers::LogEntry(helpers::level_error) << prefix << " : " << error.what();
    } catch (const char* text) {
        helpers::LogEntry(helpers::level_error) << prefix << " : " << text;
    } catch (const std::string& text) {
        helpers::LogEntry(helpers::level_error) << prefix << " : " << text;
    } catch (...) {
        helpers::LogEntry(helpers::level_error) << prefix;
    }
    return false;
}

bool isMemberOfStatus(shellext::ShellExtTcpClient& client, const std::string& path, const overlay_handler& handler) {
    std::string root;
    if (!client.getRootFolder(root)) return false;
    // Tested before the status is asked, so a path outside the root costs no status request.
    if (!root_covers(root, path)) return false;
    int sync_state = 0;
    int lock_state = 0;
    if (!client.getDocumentStatus(path, sync_state, lock_state)) {
        helpers::LogEntry(helpers::level_error) << "error getDocumentStatus '" << path << "'";
        return false;
    }
    return state_selects(handler, sync_state, lock_state);
}

}  // namespace overlay
