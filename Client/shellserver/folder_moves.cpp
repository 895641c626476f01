// The copy hook's question before a folder is moved: refuse the moves the synchronisation
// cannot follow, and tell the user why (grouped warnings, or a question whose "Continue" moves
// the folder through the client).
#include "shellserver/tcp_server.h"

#include "api/apifunctions.h"
#include "api/run_mode.h"
#include "api/session_client.h"
#include "api/translate_qstring.h"
#include "core/logger.h"
#include "core/seam.h"
#include "engine/folder_tree_registry.h"
#include "engine/move_sync_check.h"
#include "shellserver/request_paths.h"
#include "shellserver/shell_dialogs.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QIODevice>

namespace {

// These values travel as plain int through folderMoveCanceled, select the text in message_key and
// serve as the aggregator's keys, so a new reason needs a case in message_key and a branch in
// handleMoveCancel.
enum reason : int {
    sync_states_differ = 0,
    no_write_on_folder = 1,
    no_write_on_destination = 2,
    moved_out = 3,
    large_folder = 4,
};

constexpr int largest_quiet_move = 20;

// Gives null for a number outside the enum; handleMoveCancelList relies on that to show nothing.
const char* message_key(int r) {
    switch (r) {
    case sync_states_differ: return "WARNING_INVALID_SYNC_TYPE_MOVE";
    case no_write_on_folder: return "WARNING_MOVE_SRC_PERMISSION";
    case no_write_on_destination: return "WARNING_MOVE_DEST_PERMISSION";
    case moved_out: return "WARNING_FOLDER_MOVE_OUT";
    case large_folder: return "WARNING_LARGE_FOLDER_MOVE";
    default: return nullptr;
    }
}

struct found_folder {
    std::int64_t id = 0;
    int task_id = 0;
};

// Asks the local index of each task in turn and stops at the first that knows the path. An id of 0
// means that none does, and task_id is then 0 too.
found_folder look_up(const std::vector<synctask>& tasks, const QString& path) {
    for (const synctask& task : tasks) {
        const std::int64_t id =
            folder_tree_registry::instance()->id_by_path(task.id, path.toStdString(), false, true, local_tree_index);
        if (id != 0) return {id, task.id};
    }
    return {};
}

// Whether the platform refuses writing in the folder: 403, or a folder without the write right.
// An unknown side (id 0) is not asked about: the answer would be about the account's root. Any
// other failure refuses nothing.
enum class write_answer { allowed, forbidden, not_writable };

write_answer platform_write_right(std::int64_t folder_id) {
    if (folder_id == 0) return write_answer::allowed;
    const auto session = seam<session_client>::get();
    apifunctions client;
    // Works on a copy of the session's client. Without a session the right cannot be asked for,
    // and the move is not held up for it.
    if (!session || !session->copy_client(client)) return write_answer::allowed;
    const folder_tree_result result = client.get_folder_tree(folder_id, 0, 0);
    if (result.code == API_PERMISSION_DENIED) return write_answer::forbidden;
    if (result.code == API_OK && result.tree && !result.tree->can_write) return write_answer::not_writable;
    return write_answer::allowed;
}

// Entries as a recursive directory walk gives them, "." and ".." of each folder included,
// hidden ones left out; the count stops once it is past the limit.
int entries_up_to(const QString& folder, int limit) {
    int count = 0;
    QDirIterator it(folder, QDirIterator::Subdirectories);
    // The test is `<=` so that the count can pass the limit by one: with a limit of 20, a folder
    // of 500 entries returns 21 and the walk ends there.
    while (count <= limit && it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

void log_refusal(std::int64_t id, const char* text) { log_debug_string("[DBG] foid=" + std::to_string(id) + text); }

}  // namespace

// Runs the checks from the cheapest local ones to the platform's and ends at the first that
// refuses, so a move gets one reply and one reason at most. "5" answers a move that is no concern
// of the synchronisation, "6" a refused one. The order also decides which reason the user sees
// when several apply.
void TcpServer::processMoveRequest(TcpServer* server, QIODevice* socket, const QStringList& args) {
    if (is_service_mode() || args.size() != 2) return;
    const QString source = normalised_request_path(args[0]);
    const QString destination = normalised_request_path(args[1]);
    // The folder that would receive the source: /home/a/Sync/x gives /home/a/Sync. The destination
    // itself need not exist yet, so the index and the rights are asked about its parent.
    const QString parent = QFileInfo(QFileInfo(destination).absoluteFilePath()).absolutePath();
    const auto refuse = [&](int r) {
        // The reply is written before the signal, so a slot that runs directly in the emit cannot
        // delay it.
        writeLine(socket, QStringLiteral("6"));
        emit server->folderMoveCanceled(source, destination, r);
    };

    if (!server->isUnderSyncRoot(source)) {
        writeLine(socket, QStringLiteral("5"));
        return;
    }
    const found_folder from = look_up(server->tasks(), source);
    const found_folder to = look_up(server->tasks(), parent);
    if (from.id == 0 && to.id == 0) {
        writeLine(socket, QStringLiteral("5"));
        return;
    }
    // The destination's task is preferred; the source's stands in when the new parent is in no
    // index. One of the two is known here, as both being 0 has returned above.
    if (check_move_sync_states(to.id != 0 ? to.task_id : from.task_id, source, parent) == 0) {
        refuse(sync_states_differ);
        return;
    }
    // The platform's write right on the folder, then on its new parent.
    const auto refused_for_rights = [&](std::int64_t id, const char* forbidden_text, const char* not_writable_text,
                                        int r) {
        const write_answer answer = platform_write_right(id);
        if (answer == write_answer::allowed) return false;
        log_refusal(id, answer == write_answer::forbidden ? forbidden_text : not_writable_text);
        refuse(r);
        return true;
    };
    // The `||` keeps the destination from being asked about once the folder itself is refused,
    // which would send a second reply. An id of 0 passes without a request to the platform.
    if (refused_for_rights(from.id, " (403) droit insuffisant pour deplacer le dossier",
                           " (!write) droit insuffisant pour deplacer le dossier", no_write_on_folder) ||
        refused_for_rights(to.id, " (403) droit insuffisant pour deplacer vers ce dossier",
                           " (!write) droit insuffisant pour deplacer vers le dossier", no_write_on_destination))
        return;
    // The source passed this same test at the top, so a parent that fails it means the folder
    // would leave the synchronised root.
    if (!server->isUnderSyncRoot(parent + QLatin1Char('/'))) {
        refuse(moved_out);
        return;
    }
    // Exactly 20 entries still pass; the 21st refuses the move.
    if (entries_up_to(source, largest_quiet_move) > largest_quiet_move) refuse(large_folder);
}

void TcpServer::handleMoveCancel(QString oldPath, QString newPath, int reason) {
    if (reason == sync_states_differ || reason == no_write_on_folder || reason == no_write_on_destination) {
        // These three reasons leave the user no choice, so they are only collected here and shown
        // together by handleMoveCancelList.
        moveAggregator().add(reason, Move{oldPath, newPath});
        return;
    }
    if (reason != moved_out && reason != large_folder) return;
    const auto dialogs = seam<shell_dialogs>::get();
    if (!dialogs) {
        log_debug_string("déplacement de '" + oldPath.toStdString() + "' vers '" + newPath.toStdString() +
                         "' annulé");
        return;
    }
    // Copied into the callback, since the answer may come after this function has returned.
    const Move move{oldPath, newPath};
    dialogs->show_message(shell_dialogs::alert, shell_dialogs::cancel | shell_dialogs::continue_on,
                          translate_qstring(QLatin1String(message_key(reason))), oldPath,
                          [move](int result) { applyMoveAnswer(move, result); });
}

void TcpServer::handleMoveCancelList(int reason) {
    const QList<Move> moves = moveAggregator().items(reason);
    // Emptied before the message is shown, and also when no dialog is available, so a move refused
    // later starts a new list and none is reported twice.
    moveAggregator().clear(reason);
    if (moves.isEmpty() || !message_key(reason)) return;
    QStringList old_paths;
    for (const Move& move : moves) old_paths << move.oldPath;
    if (const auto dialogs = seam<shell_dialogs>::get())
        dialogs->show_message(shell_dialogs::alert, shell_dialogs::ok, translate_qstring(QLatin1String(message_key(reason))),
                              old_paths.join(QLatin1Char('\n')), [](int) {});
}

// Only a result of 1 carries the move out; any other leaves the folder where it is.
void TcpServer::applyMoveAnswer(const Move& move, int result) {
    const std::string text = "'" + move.oldPath.toStdString() + "' vers '" + move.newPath.toStdString() + "'";
    if (result != 1) {
        log_debug_string("déplacement de " + text + " annulé");
        return;
    }
    // A plain local rename; a failure reaches the log and not the user.
    if (QDir().rename(move.oldPath, move.newPath))
        log_debug_string("déplacement de " + text);
    else
        log_debug_string("impossible de déplacer " + text);
}
