/*
 * Logs a folder operation with both paths, then turns it into a yes or no. Only fo_move reaches
 * the client, and its checkMove result settles the answer.
 */
#include "CopyHook/core/copy_decision.h"

#include "ShellExtCommon/core/tcp_client.h"
#include "core/log.h"

namespace copy_hook {

using helpers::LogEntry;
using helpers::level_info;

namespace {

// An absent path is logged as NULL, which keeps it distinct from an empty one.
void log_path(const char* label, const given_path& path) {
    if (path.given)
        LogEntry(level_info) << label << path.logged;
    else
        LogEntry(level_info) << label << "NULL";
}

}  // namespace

int copy_callback(unsigned operation, const given_path& source, const given_path& destination,
                  const std::function<shellext::ShellExtTcpClient&()>& client) {
    LogEntry(level_info) << "CopyCallback";
    log_path("src  : ", source);
    log_path("dest : ", destination);
    if (operation == fo_move) {
        LogEntry(level_info) << "FO_MOVE";
        // True from checkMove refuses the move with 7, false falls through to 6. An absent path
        // goes out as an empty string.
        if (client().checkMove(source.utf8, destination.utf8)) {
            LogEntry(level_info) << "CopyCallback NO";
            return answer_no;
        }
    } else {
        LogEntry(level_info) << "not fo_move";
    }
    LogEntry(level_info) << "CopyCallback YES";
    return answer_yes;
}

}  // namespace copy_hook
