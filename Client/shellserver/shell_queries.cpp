// Read-only requests of the file-manager extensions: the sync root, the state of a path, the
// context-menu items, the menu texts and the lock state of a file.
#include "shellserver/tcp_server.h"

#include "api/translate_qstring.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "engine/lock_manager.h"
#include "shellserver/reply_text.h"
#include "shellserver/request_paths.h"
#include "shellserver/service_installation.h"
#include "shellserver/state_manager.h"
#include "core/seam.h"

#include <QFileInfo>
#include <QIODevice>

namespace {

// Folder sync-state bits: S, D and F, and the mark of the platform's pseudo folders, whose menu
// stays empty.
constexpr int all_sync_bits = 0x7;
constexpr int pseudo_folder_bit = 0x10;

// Builds one menu item: number 3, text "Share" and icon "dlink_icon" give "choice 3 'Share' icon
// dlink_icon;". The text goes in unchanged between the quotes, so a platform name has to pass
// clean_platform_name before it gets here.
QString choice(int number, const QString& text, bool disabled, const char* icon) {
    QString item = QStringLiteral("choice ") + QString::number(number) + QStringLiteral(" '") + text +
                   QLatin1Char('\'');
    if (disabled) item += QStringLiteral(" disabled");
    return item + QStringLiteral(" icon ") + QLatin1String(icon) + QLatin1Char(';');
}

const QString separator = QStringLiteral("separator;");

}  // namespace

// The first task's folder stands for the root even when there are several tasks; without a task
// the reply is an empty line, so the reader still gets an answer.
void TcpServer::processGetRootRequest(TcpServer* server, QIODevice* socket, const QStringList&) {
    writeLine(socket, server->tasks().empty() ? QString() : QString::fromStdString(server->tasks().front().local_folder));
}

void TcpServer::processGetStatusRequest(TcpServer*, QIODevice* socket, const QStringList& args) {
    unsigned state = 0;
    int lock_state = 0;
    int task_id = 0;
    // value(0) gives an empty string when there is no field, so the path can be read before the
    // field count is tested below.
    const std::string path = normalised_request_path(args.value(0)).toStdString();
    state_manager* states = state_manager::instance();
    // Each path is answered from its own task; a second field is a path cut at a "|" it held.
    if (args.size() != 1 || !states->find_task(path, task_id) || !states->get_path_status(task_id, path, state, lock_state)) {
        writeLine(socket, QStringLiteral("0 0"));
        return;
    }
    // The state comes first, then the lock state: 2 and 1 are sent as "2 1". The "0 0" above
    // answers a path outside every task as well as one whose state is not found.
    writeLine(socket, QStringLiteral("%1 %2").arg(state).arg(lock_state));
}

// Counts the selected entries by kind and lock state, then turns the counts into a single menu
// line. Entries outside every task, or not known to the database, add to no count, so a mixed
// selection gets the items that fit its known entries. The share-link item depends on no count.
void TcpServer::processGetMenusRequest(TcpServer* server, QIODevice* socket, const QStringList& args) {
    if (args.size() != 1) {
        writeLine(socket, QString());
        return;
    }
    int known_files = 0;
    int free_files = 0;
    int mine = 0;
    int others = 0;
    int known_folders = 0;
    bool offer_sync = false;
    bool offer_unsync = false;
    QString owner;
    databasemanager* db = databasemanager::instance();
    for (const QString& path : normalised_request_paths(args.front().split(QLatin1Char(';'), Qt::KeepEmptyParts))) {
        int task_id = 0;
        if (!server->findTask(path, task_id)) continue;
        if (QFileInfo(path).isFile() && db->fileExists(path, task_id, true)) {
            ++known_files;
            std::string lock_owner;
            // Each known file raises at most one of the three lock counters, so one selection can
            // offer both lock and unlock.
            switch (lock_manager::instance()->lock_state_with_owner(path.toStdString(), lock_owner)) {
            case NotLocked: ++free_files; break;
            case LockedByMe: ++mine; break;
            case LockedByOther:
                ++others;
                // Overwritten by each further file locked by someone else; the name is used only
                // when there is exactly one, so it is then the right owner.
                owner = QString::fromStdString(lock_owner);
                break;
            }
        } else if (db->folderExists(path, task_id, true)) {
            const int bits = db->getFolderSyncType(task_id, path);
            ++known_folders;
            if (bits & pseudo_folder_bit) {
                // One pseudo folder empties the menu for the whole selection. Returning at once
                // also keeps the reply to one line.
                writeLine(socket, QString());
                return;
            }
            // Bits 7 offer unsync, bits 1 offer sync, and 0 offers neither. Two folders with 7 and
            // 1 bring up both items.
            if ((bits & all_sync_bits) == all_sync_bits)
                offer_unsync = true;
            else if (bits & 0xFF)
                offer_sync = true;
        }
    }
    QString menu = separator;
    menu += choice(3, translate_qstring("TL_GUI_CONTEXTMENU_DLINK"), false, "dlink_icon");
    // Shown for a single folder because the action behind number 4 opens its dialog for one path.
    if (known_folders == 1 && known_files == 0)
        menu += choice(4, translate_qstring("TL_GUI_CONTEXTMENU_ULINK"), false, "ulink_icon");
    if (free_files > 0)
        menu += choice(1, translate_qstring(free_files == 1 ? "TL_GUI_CONTEXTMENU_LOCK_FILE" : "TL_GUI_CONTEXTMENU_LOCK_FILES"),
                       false, "lock_icon");
    if (offer_sync) menu += choice(5, translate_qstring("TL_GUI_CONTEXTMENU_SYNC"), false, "sync_icon");
    if (offer_unsync) menu += choice(6, translate_qstring("TL_GUI_CONTEXTMENU_UNSYNC"), false, "unsync_icon");
    if (mine > 0)
        menu += choice(2, translate_qstring(mine == 1 ? "TL_GUI_CONTEXTMENU_UNLOCK_FILE" : "TL_GUI_CONTEXTMENU_UNLOCK_FILES"),
                       false, "unlock_icon");
    if (others == 1) {
        const QString text = owner == QLatin1String("???")
                                 ? translate_qstring("TL_GUI_CONTEXTMENU_LOCKED_BY_SOMEONE_ELSE")
                                 : translate_qstring("TL_GUI_CONTEXTMENU_LOCKED_BY") + QLatin1Char(' ') +
                                       clean_platform_name(owner);
        menu += choice(0, text, true, "other_lock_icon");
    }
    menu += separator;
    writeLine(socket, menu);
}

void TcpServer::processTranslationsRequest(TcpServer*, QIODevice* socket, const QStringList&) {
    // The reply carries the texts without their keys, so a reader can tell them apart only by
    // position: inserting or reordering a key shifts the meaning of those after it.
    static const char* const keys[] = {
        "TL_GUI_CONTEXTMENU_LOCKED_BY",          "TL_GUI_CONTEXTMENU_LOCK_FILES",
        "TL_GUI_CONTEXTMENU_LOCK_FILE",          "TL_GUI_CONTEXTMENU_LOCK_DESCRIPTION",
        "TL_GUI_CONTEXTMENU_UNLOCK_FILES",       "TL_GUI_CONTEXTMENU_UNLOCK_FILE",
        "TL_GUI_CONTEXTMENU_UNLOCK_DESCRIPTION", "TL_GUI_CONTEXTMENU_DLINK",
        "TL_GUI_CONTEXTMENU_DLINK_DESCRIPTION",  "TL_GUI_CONTEXTMENU_ULINK",
        "TL_GUI_CONTEXTMENU_ULINK_DESCRIPTION",  "TL_GUI_CONTEXTMENU_LOCKED_BY_SOMEONE_ELSE",
    };
    QStringList texts;
    for (const char* key : keys) texts << translate_qstring(QLatin1String(key));
    writeLine(socket, texts.join(QLatin1Char('|')));
}

// Mode 1 asks for the lock state, 2 locks and 3 unlocks. Only mode 1 writes a reply; a wrong field
// count, a mode that is no number or any other number is dropped silently.
void TcpServer::processLockRequest(TcpServer* server, QIODevice* socket, const QStringList& args) {
    if (args.size() != 2) return;
    bool ok = false;
    const int mode = args[1].toInt(&ok);
    if (!ok) return;
    const QString path = normalised_request_path(args[0]);
    if (mode == 1)
        server->lockStateQuery(socket, path);
    else if (mode == 2)
        server->lockFromShell(socket, QStringList{path});
    else if (mode == 3)
        server->unlockFromShell(socket, QStringList{path});
}

void TcpServer::lockStateQuery(QIODevice* socket, const QString& path) {
    bool exists = false;
    const auto service = seam<service_installation>::get();
    // Evaluated from left to right, so `exists` is read only after the query has filled it. A
    // missing seam, a failed query and a service that is not installed all count as not installed.
    const bool service_installed = service && service->is_service_installed(APPLICATION_NAME, exists) && exists;
    if (!service_installed && isUnderSyncRoot(path)) {
        std::string owner;
        switch (lock_manager::instance()->lock_state_with_owner(path.toStdString(), owner)) {
        case NotLocked: writeLine(socket, QStringLiteral("4|")); break;
        case LockedByMe: writeLine(socket, QStringLiteral("2|")); break;
        case LockedByOther:
            // The name follows the "|" as the last field, so it is cleaned first: an owner "a|b"
            // is sent as "3|ab".
            writeLine(socket, QStringLiteral("3|") + clean_platform_name(QString::fromStdString(owner)));
            break;
        }
        logger::instance()->log(translations::instance()->tr("TL2_CONTEXTMENU_REQUEST", path.toStdString()),
                                loglevel::debug);
    }
    writeLine(socket, QStringLiteral("1"));
}
