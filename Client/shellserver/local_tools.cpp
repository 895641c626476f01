// Requests of the local tools (service monitoring, service installer) and of a second start of
// the program: run mode, installer path, updates, sync tasks, remote folders, remaining work,
// error reports.
#include "shellserver/tcp_server.h"

#include "api/apifunctions.h"
#include "api/model/remoteevententity.h"
#include "api/run_mode.h"
#include "api/session_client.h"
#include "api/translate_qstring.h"
#include "core/logger.h"
#include "core/program_info.h"
#include "core/seam.h"
#include "core/sync_task_removal.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/eventmanager.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"
#include "shellserver/event_counts.h"
#include "shellserver/reply_text.h"
#include "shellserver/request_paths.h"
#include "shellserver/update_service.h"

#include <QIODevice>

#include <list>
#include <optional>

namespace {

using bag = genericcontainer<std::string>;

// The fields requested of the platform; subfolder_objects reads the last three and the id of each
// sub-folder out of the answer.
const std::vector<std::string> subfolder_fields{"id", "name", "folders", "nb_folders"};

// The tools receive each backslash twice: C:\a is sent as C:\\a. Paths with forward slashes go out
// unchanged.
QString doubled_separators(const std::string& path) {
    return QString::fromStdString(path).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

// Fills the caller's client from the current session; on false the client must not be used for
// requests.
bool session_copy(apifunctions& client) {
    const auto session = seam<session_client>::get();
    return session && session->copy_client(client);
}

// The folder's sub-folders as {"name": ..,"nb_folders": ..,"id": ..} objects; false when the
// folder could not be read.
bool subfolder_objects(apifunctions& client, std::int64_t folder_id, QString& name, QString& objects) {
    const bag fields = client.get_folder_fields(folder_id, 1, subfolder_fields);
    // Returns before `name` and `objects` are assigned, so on failure both keep what the caller
    // put in them.
    if (fields.get<ApiResponse>("return_value") != API_OK) return false;
    name = QString::fromStdString(fields.get<std::string>("name"));
    QStringList items;
    for (const bag& sub : fields.get<std::list<bag>>("folders")) {
        // The object is put together by hand: json_string's result goes in without further quotes,
        // the numbers as plain digits. The commas come from the join, so a folder without
        // sub-folders gives an empty text, which the callers wrap in [].
        items << QStringLiteral("{\"name\": ") + json_string(clean_platform_name(QString::fromStdString(sub.get<std::string>("name")))) +
                     QStringLiteral(",\"nb_folders\": ") + QString::number(sub.get<int>("nb_folders")) +
                     QStringLiteral(",\"id\": ") + QString::number(sub.get<std::int64_t>("id")) + QLatin1Char('}');
    }
    objects = items.join(QLatin1Char(','));
    return true;
}

// Fields that arrive as text hold a decimal number only when every character is a digit.
bool read_id(const QString& text, std::int64_t& id) {
    // "12" gives 12; "12a", "-3", "+5", an empty text and a number too large for 64 bits all fail
    // and leave `id` as it was.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || text.startsWith(QLatin1Char('+'))) return false;
    id = value;
    return true;
}

// The local folder the configuration gives the task; none for a task it does not hold.
std::optional<std::string> configured_folder(int task_id) {
    // The configuration is fetched again on each call, so a task added or removed since the last
    // request is taken into account.
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    for (const synctask& task : config.tasks)
        if (task.id == task_id) return task.local_folder;
    // Distinct from an empty folder: processRemoveTaskRequest uses the missing value to tell an
    // unknown task from a configured one.
    return std::nullopt;
}

}  // namespace

void TcpServer::processServiceModeRequest(TcpServer*, QIODevice* socket, const QStringList&) {
    writeLine(socket, is_service_mode() ? QStringLiteral("1") : QStringLiteral("0"));
}

void TcpServer::processServiceInstallerPathRequest(TcpServer*, QIODevice* socket, const QStringList&) {
    writeLine(socket, doubled_separators(application_dir() + "KVServiceInstaller.exe"));
}

// Replies "1|current|latest" when an update is available, for example 1|2.0|2.1, and "0|current"
// otherwise. Without an update service no line is sent.
void TcpServer::processUpdateRequest(TcpServer*, QIODevice* socket, const QStringList&) {
    const auto updates = seam<update_service>::get();
    if (!updates) return;
    const QString current = QString::fromStdString(updates->current_version_string());
    if (updates->update_available())
        writeLine(socket, QStringLiteral("1|") + current + QLatin1Char('|') +
                              QString::fromStdString(updates->latest_version_string()));
    else
        writeLine(socket, QStringLiteral("0|") + current);
}

void TcpServer::processDownloadUpdateRequest(TcpServer*, QIODevice* socket, const QStringList&) {
    const auto updates = seam<update_service>::get();
    if (!updates) return;
    // An empty line means that there is no update. Otherwise the reply is sent only once
    // download_update_installer has returned the path.
    writeLine(socket, updates->update_available() ? doubled_separators(updates->download_update_installer()) : QString());
}

// Lists the configured tasks as JSON, with one request to the platform per task for the remote
// folder's name. Nothing is written until the list is complete, so the reader never gets half of
// it.
void TcpServer::processGetTasksRequest(TcpServer*, QIODevice* socket, const QStringList&) {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    apifunctions client;
    if (!session_copy(client)) return;
    QStringList objects;
    for (const synctask& task : config.tasks) {
        const folder_tree_result result = client.get_folder_tree(task.remote_folder_Id, 0, 0);
        QString remote_name;
        // The tree is tested before the code. Without one, API_OTHER_ERROR gives up the whole
        // reply, while any other code keeps the task in the list with a translated "not found"
        // text in place of the name.
        if (result.tree)
            remote_name = clean_platform_name(QString::fromStdString(result.tree->name));
        else if (result.code == API_OTHER_ERROR)
            return;
        else
            remote_name = translate_qstring(QStringLiteral("TL_GUI_TASK_REMOTE_FOLDER_NOT_FOUND"));
        // "lfolderid" carries the task's id, the number that processRemoveTaskRequest expects back
        // as its first argument; "rfolderid" is the remote folder's id.
        objects << QStringLiteral("{\"lfoldername\" : ") + json_string(QString::fromStdString(task.local_folder)) +
                       QStringLiteral(",\"lfolderid\" : ") + QString::number(task.id) +
                       QStringLiteral(",\"rfoldername\" : ") + json_string(remote_name) +
                       QStringLiteral(",\"rfolderid\" : ") + QString::number(task.remote_folder_Id) + QLatin1Char('}');
    }
    writeLine(socket, QStringLiteral("{ \"tasks\" :[") + objects.join(QLatin1Char(',')) + QStringLiteral("]}"));
}

void TcpServer::processRemoveTaskRequest(TcpServer*, QIODevice* socket, const QStringList& args) {
    if (args.size() < 2) {
        writeLine(socket, QStringLiteral("0"));
        return;
    }
    // Text that is no number becomes 0 and is then looked up like any other id.
    const int task_id = args[0].toInt();
    const std::string folder = args[1].toStdString();
    log_debug_string("[DBG] Demande de suppression d'une tache de synchronisation recue par le ServiceMonitoring taid=" +
                     std::to_string(task_id) + " fona=\"" + folder + "\"");
    // The removal drops the locks under the folder it is given: the task's own, never one the
    // request names for it.
    const std::optional<std::string> configured = configured_folder(task_id);
    // Both sides are normalised first, so two spellings that normalise to the same path are taken
    // as equal. A task the configuration does not hold has no folder to compare and skips this
    // test.
    if (configured && normalised_request_path(args[1]) != normalised_request_path(QString::fromStdString(*configured))) {
        logger::instance()->log("[DBG] Suppression refusee : la tache taid=" + std::to_string(task_id) +
                                    " synchronise \"" + *configured + "\"",
                                loglevel::warn);
        writeLine(socket, QStringLiteral("0"));
        return;
    }
    const auto removal = seam<sync_task_removal>::get();
    // Tested before anything is changed, so a "0" reply leaves the configuration, the database and
    // the running task as they were.
    if (configured && !removal) {
        writeLine(socket, QStringLiteral("0"));
        return;
    }
    // Uses the configured spelling of the folder, not the request's. For a task missing from the
    // configuration this step is skipped, but the two below still clear what the database and the
    // task manager may hold, and the reply is "1".
    if (configured) removal->remove_sync_task(task_id, *configured);
    databasemanager::instance()->deleteTaskSync(task_id);
    TaskManager::instance()->removeTask(task_id);
    writeLine(socket, QStringLiteral("1"));
}

// Has two forms: with an argument it lists the sub-folders of that folder under "subdirs", without
// one it lists the account's roots under "dir", each with its own sub-folders. "KO" answers a
// missing session or a failed read.
void TcpServer::processGetDirListRequest(TcpServer*, QIODevice* socket, const QStringList& args) {
    apifunctions client;
    if (!session_copy(client)) {
        writeLine(socket, QStringLiteral("KO"));
        return;
    }
    if (!args.isEmpty()) {
        std::int64_t folder_id = 0;
        // An argument that is no valid id is treated as folder 0 and not refused.
        if (!read_id(args.front(), folder_id)) folder_id = 0;
        QString name;
        QString objects;
        if (!subfolder_objects(client, folder_id, name, objects)) {
            writeLine(socket, QStringLiteral("KO"));
            return;
        }
        writeLine(socket, QStringLiteral("{\"subdirs\": [") + objects + QStringLiteral("]}"));
        return;
    }
    const auto account = client.get_account_infos();
    if (!account.first || account.first->roots.empty()) {
        writeLine(socket, QStringLiteral("KO"));
        return;
    }
    QStringList roots;
    for (const std::int64_t root_id : account.first->roots) {
        // Declared inside the loop so that they start empty for each root: when a root cannot be
        // read it is still listed, by its id, with an empty name and no sub-folders, and takes
        // nothing over from the root before.
        QString name;
        QString objects;
        subfolder_objects(client, root_id, name, objects);
        roots << QStringLiteral("{\"name\": ") + json_string(clean_platform_name(name)) + QStringLiteral(",\"id\": ") +
                     QString::number(root_id) + QStringLiteral(",\"subdirs\": [") + objects + QStringLiteral("]}");
    }
    writeLine(socket, QStringLiteral("{ \"dir\" :[") + roots.join(QLatin1Char(',')) + QStringLiteral("]}"));
}

// Arguments are the local folder, the remote folder's id, the remote name or path, and a text
// stored with the task. The reply is a number: 4 for a wrong argument count, 1 for an ignored
// local path, 2 for an ignored remote name, 3 for a network folder, 0 at the end. The tests come
// before add_task, so a refused request changes nothing.
void TcpServer::processAddTaskRequest(TcpServer*, QIODevice* socket, const QStringList& args) {
    if (args.size() != 4) {
        writeInt(socket, 4);
        return;
    }
    const std::string local_folder = args[0].toStdString();
    if (is_ignored_path_remote(local_folder)) {
        writeInt(socket, 1);
        return;
    }
    // Only the last component is tested: for /a/b the name checked is b.
    if (is_ignored_name_remote(genericfilesystem::file_name_utf8(args[2].toStdString()))) {
        writeInt(socket, 2);
        return;
    }
    std::int64_t remote_id = 0;
    read_id(args[1], remote_id);
    if (is_network_folder(local_folder)) {
        log_debug("[DBG] Impossible d'ajouter cette tache de synchronisation car l'utilisateur tente de synchroniser un "
                  "lecteur reseau.");
        writeInt(socket, 3);
        return;
    }
    const int task_id = configurationmanager::instance()->add_task(local_folder, remote_id, TwoWays, OverrideAuto);
    log_debug_string("[DBG] Demande d'ajout d'une tache de synchronisation recue par le ServiceMonitoring taid=" +
                     std::to_string(task_id) + " fona=\"" + local_folder + "\" syncdir=" + args[3].toStdString());
    // An id of 0 gets no database record, as there is no task to attach it to.
    if (task_id != 0) databasemanager::instance()->addTaskSync(task_id, args[3].toStdString(), false);
    writeInt(socket, 0);
}

void TcpServer::processSyncInfoRequest(TcpServer*, QIODevice* socket, const QStringList& args) {
    // The argument's value is not used, only its presence; without one, or without a counter, no
    // line is sent.
    if (args.isEmpty()) return;
    const auto counts = seam<event_counts>::get();
    if (!counts) return;
    // With 10 pending, 3 uncounted and 2 running the reply is 9. The three numbers come from
    // separate calls and may not match one another: 2, 5 and 1 give -2, which is sent as 0.
    const int remaining =
        counts->pending_event_count() - counts->uncounted_event_count() + counts->running_event_count();
    writeInt(socket, std::max(0, remaining));
}

// Sends no reply: the request only queues an event for this client's own account.
void TcpServer::processBugReportRequest(TcpServer*, QIODevice*, const QStringList&) {
    log_debug("[DBG] Demande de generation de rapport d'erreur depuis TessalyServiceMonitoring");
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    std::int64_t account = 0;
    // A request nobody could take as addressed to this client is not queued.
    if (!read_id(QString::fromStdString(config.accountid), account)) return;
    RemoteEventEntity event;
    event.setType(15);
    event.eventId = 0;
    event.option = 1;
    event.typeFlagA = true;
    // Target and parent are both the account's id, so the event is addressed to the configured
    // account itself; the author is the same id in its text form.
    event.setTargetId(account);
    event.setParentId(account);
    event.author = config.accountid;
    EventManager::instance()->pushFrontRemoteEvent(event);
}

void TcpServer::processBringToFrontRequest(TcpServer*, QIODevice*, const QStringList&) {}
