// The context menu's actions: lock and unlock requests for the engine, the link dialogs, and the
// selective-sync changes of folders.
#include "shellserver/tcp_server.h"

#include "core/logger.h"
#include "core/seam.h"
#include "engine/eventmanager.h"
#include "engine/local_event_entity.h"
#include "shellserver/request_paths.h"
#include "shellserver/selective_sync_requests.h"
#include "shellserver/shell_dialogs.h"

#include <QFileInfo>
#include <QIODevice>
#include <QMap>

namespace {

// These numbers are the ones processGetMenusRequest writes after "choice", so both places have to
// change together.
enum action : int { lock = 1, unlock = 2, share_link = 3, upload_link = 4, sync = 5, unsync = 6 };

void log_action(const char* action_name, const QString& paths) {
    log_debug_string(std::string("[CTX] action -> ") + action_name + " '" + paths.toStdString() + "'");
}

}  // namespace

void TcpServer::processCommandRequest(TcpServer* server, QIODevice* socket, const QStringList& args) {
    // A third field is a path cut at a "|" it held: the piece before it names another entry.
    if (args.size() != 2) return;
    // Text that is no number gives 0, which matches no case, so such a request ends without
    // effect.
    const int number = args[0].toInt();
    // Keeping empty parts means the list holds at least one entry, even for an empty field;
    // paths.front() below relies on that.
    const QStringList paths = normalised_request_paths(args[1].split(QLatin1Char(';'), Qt::KeepEmptyParts));
    // log_action adds the outer quotes, so "/a;/b" is logged as '/a', '/b'.
    const QString quoted = paths.join(QStringLiteral("', '"));
    switch (number) {
    case lock:
        log_action("lock", quoted);
        server->lockFromShell(socket, paths);
        break;
    case unlock:
        log_action("unlock", quoted);
        server->unlockFromShell(socket, paths);
        break;
    case share_link:
        log_action("dlink", quoted);
        if (const auto dialogs = seam<shell_dialogs>::get()) dialogs->open_share_link(paths);
        break;
    case upload_link:
        log_action("ulink", paths.front());
        if (const auto dialogs = seam<shell_dialogs>::get()) dialogs->open_upload_link(paths.front());
        break;
    case sync: server->syncFromShell(paths); break;
    case unsync: server->unsyncFromShell(paths); break;
    default: break;
    }
}

void TcpServer::lockFromShell(QIODevice*, const QStringList& paths) { raiseShellLockEvents(paths, LocalElementLocked); }

void TcpServer::unlockFromShell(QIODevice*, const QStringList& paths) {
    raiseShellLockEvents(paths, LocalElementUnlocked);
}

// Queues one event for each path that belongs to a task and passes over the others. Nothing is
// written to the socket, so the requester gets no word of the outcome.
void TcpServer::raiseShellLockEvents(const QStringList& paths, int type) {
    for (const QString& path : paths) {
        int task_id = 0;
        if (!findTask(path, task_id)) continue;
        LocalEventEntity event;
        event.setType(type);
        event.setTaskId(task_id);
        event.setPath(path.toStdString());
        // Read from disk at this moment: a folder and a path that no longer exists both give
        // false.
        event.isFile = QFileInfo(path).isFile();
        event.setFromShell(true);
        EventManager::instance()->addLocalEvent(event);
    }
}

void TcpServer::syncFromShell(const QStringList& paths) { askSyncChange(paths, 7, "sync"); }

void TcpServer::unsyncFromShell(const QStringList& paths) { askSyncChange(paths, 1, "unsync"); }

// Groups the folders by task, then makes one call for each task: with /a and /b in task 1 and /c
// in task 2, the first call carries two folders and the second carries one.
void TcpServer::askSyncChange(const QStringList& paths, int wanted_mask, const char* action_name) {
    // Each folder's change is resolved in the task that holds it.
    QMap<int, QList<QString>> by_task;
    for (const QString& path : paths) {
        // Files and vanished paths drop out before the log line, while a folder outside every task
        // is logged and then left out of the groups.
        if (!QFileInfo(path).isDir()) continue;
        log_action(action_name, path);
        int task_id = 0;
        if (findTask(path, task_id)) by_task[task_id].append(path);
    }
    // Tested before the seam is looked up, so a selection without a usable folder does not log the
    // warning.
    if (by_task.isEmpty()) return;
    const auto requests = seam<selective_sync_requests>::get();
    if (!requests) {
        logger::instance()->log("[CTX] Synchronisation selective indisponible : demande ignoree", loglevel::warn);
        return;
    }
    for (auto it = by_task.cbegin(); it != by_task.cend(); ++it)
        requests->set_folders_sync_state(it.value(), wanted_mask, it.key());
}

// Each field is one path here, whereas the menu action splits a single field at ";".
void TcpServer::processDownloadLinkRequest(TcpServer*, QIODevice*, const QStringList& args) {
    if (args.isEmpty()) return;
    if (const auto dialogs = seam<shell_dialogs>::get()) dialogs->open_share_link(args);
}

// The dialog takes one folder, so the first field is used and further ones are ignored.
void TcpServer::processUploadLinkRequest(TcpServer*, QIODevice*, const QStringList& args) {
    if (args.isEmpty()) return;
    if (const auto dialogs = seam<shell_dialogs>::get()) dialogs->open_upload_link(args.front());
}
