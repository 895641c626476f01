// The engine's start-up: the connection, the platform's version, configuration and latest
// event, the tasks' checks and starts, then the pre-synchronisation and the services around it.

#include "engine/applicationinitialisation.h"

#include "api/apimanager.h"
#include "api/model/folderinfo.h"
#include "api/model/tessalyexception.h"
#include "api/plain_http.h"
#include "api/platform_configuration.h"
#include "api/run_mode.h"
#include "core/error_manager.h"
#include "core/logger.h"
#include "core/msgdispatch.h"
#include "core/registry_utils.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/dbupdater.h"
#include "database/eventnumber_store.h"
#include "database/taskmanager.h"
#include "engine/background_worker.h"
#include "engine/event_queue.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/mass_deletion_hold.h"
#include "engine/raw_event_queue.h"
#include "engine/suspended_tasks.h"
#include "engine/startup_services.h"
#include "engine/watcher_registry.h"
#include "filesystem/application_folders.h"
#include "filesystem/ntfs_rights.h"
#include "filesystem/task_directories.h"
#include "transfers/busy_paths_registry.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/lan_manager.h"
#include "transfers/lan_settings.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// With these values a call that keeps failing is made 12 times with 11 pauses between: 50, 100,
// 200, 400, 800, 1600 and 3200 ms, then four of 5000 ms, about 26 seconds in all besides the calls
// themselves. The values are atomic so that a setter may run while another thread is starting the
// engine.
std::atomic<int> retry_attempts{12};
std::atomic<std::int64_t> retry_first_delay_ms{50};
std::atomic<std::int64_t> retry_max_delay_ms{5000};
std::atomic<std::int64_t> refused_password_pause_ms{20000};
std::atomic<std::int64_t> connect_retry_pause_ms{3000};

constexpr int native_watcher_limit = 5;

std::string version_text(const versionnumber& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

void log_gui(const std::string& text, int level, guilogging::guilogging kind) {
    logger::instance()->log(text, level, kind);
}

}  // namespace

// An attempts value of 0 or less removes the limit, and retried then goes on until it succeeds.
// The first delay is not capped: with 8000 and a maximum of 5000, the first pause lasts 8000 ms
// and the following ones 5000. A call to retried that is already running keeps the values it began
// with.
void applicationinitialisation::set_startup_retries(int attempts, std::chrono::milliseconds first_delay,
                                                    std::chrono::milliseconds max_delay) {
    retry_attempts = attempts;
    retry_first_delay_ms = first_delay.count();
    retry_max_delay_ms = max_delay.count();
}

void applicationinitialisation::set_refused_password_pause(std::chrono::milliseconds pause) {
    refused_password_pause_ms = pause.count();
}

void applicationinitialisation::set_connect_retry_pause(std::chrono::milliseconds pause) {
    connect_retry_pause_ms = pause.count();
}

// Makes the call at least once and repeats it until success accepts the result or the attempts run
// out. The last result is returned in both cases, so the caller has to test it again to tell
// failure from success. after_attempt runs after each attempt, the successful one included, and is
// the place where the connection can be renewed before the next try; an exception from it ends the
// loop and reaches the caller.
template <class Result>
Result applicationinitialisation::retried(const std::function<Result()>& call,
                                          const std::function<bool(const Result&)>& success,
                                          const disconnect_callback& after_attempt) {
    std::chrono::milliseconds delay(retry_first_delay_ms.load());
    const std::chrono::milliseconds max_delay(retry_max_delay_ms.load());
    const int limit = retry_attempts.load();
    for (int attempt = 1;; ++attempt) {
        Result result = call();
        const bool ok = success(result);
        after_attempt(ok);
        // Tested before the pause, so the last failure returns at once instead of waiting for a
        // try that will not come.
        if (ok || (limit > 0 && attempt >= limit)) return result;
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + delay);
        delay = std::min(delay * 2, max_delay);
    }
}

// The task start lists the remote folder and reads the latest event number through it too.
template std::unique_ptr<FolderInfo> applicationinitialisation::retried<std::unique_ptr<FolderInfo>>(
    const std::function<std::unique_ptr<FolderInfo>()>& call,
    const std::function<bool(const std::unique_ptr<FolderInfo>&)>& success, const disconnect_callback& after_attempt);
// The template's body is in this source file, so other source files can use retried only with the
// types instantiated here. A new result type used elsewhere needs its own instantiation, or
// linking fails.
template std::optional<std::uint64_t> applicationinitialisation::retried<std::optional<std::uint64_t>>(
    const std::function<std::optional<std::uint64_t>()>& call,
    const std::function<bool(const std::optional<std::uint64_t>&)>& success, const disconnect_callback& after_attempt);

// The results are dropped on purpose: the calls settle the order in which the objects come into
// being. Texts, errors, messages, logging and configuration come first, and the background worker
// starts last, when everything listed above it is there.
void applicationinitialisation::create_singletons() {
    translations::instance();
    error_manager::instance();
    msgdispatch::instance();
    logger::instance();
    configurationmanager::instance();
    apimanager::instance();
    raw_event_queue::instance();
    event_queue::instance();
    busy_paths_registry::instance();
    lock_manager::instance();
    folder_tree_registry::instance();
    eventnumberstore::instance();
    databasemanager::instance();
    watcher_registry::instance();
    lan_manager::instance();
    background_worker::start();
}

// The two threads stop before anything is destroyed, so neither can reach an object that has gone.
// The queues, registries and stores follow, and the six basic services go last, in the reverse of
// their creation: the connection, then the configuration, with the logger kept until after both
// and the translations to the very end.
void applicationinitialisation::release_singletons() {
    background_worker::stop();
    // Ends the thread that initialise starts near its end. This has to stay ahead of the
    // destruction of the event number store and the database.
    stop_event_number_writer();
    mass_deletion_hold::instance().forget_all();
    suspended_tasks::instance().forget_all();
    raw_event_queue::destroy_instance();
    event_queue::destroy_instance();
    busy_paths_registry::destroy_instance();
    lock_manager::destroy_instance();
    folder_tree_registry::destroy_instance();
    eventnumberstore::destroy_instance();
    databasemanager::destroy_instance();
    watcher_registry::destroy_instance();
    lan_manager::destroy_instance();
    apimanager::destroy_instance();
    configurationmanager::destroy_instance();
    logger::destroy_instance();
    msgdispatch::destroy_instance();
    error_manager::destroy_instance();
    translations::destroy_instance();
}

// A null configuration means that the settings are not known yet: logging then uses the info level
// and the default file. With a configuration that logs to the console no file is set, but one set
// by an earlier call is not taken back either.
void applicationinitialisation::setup_logging(const serverconfig* config) {
    logger* log = logger::instance();
    if (!config) {
        log->set_level(loglevel::info);
        log->set_log_file(get_log_file_path_utf8());
        return;
    }
    log->set_level(config->loggingLevel);
    if (!config->logToConsole) log->set_log_file(config->logFile);
}

// Fills api and returns true once connected; it skips the login if the manager is already in one
// of the three connected states. Refused credentials are the only way to get false. Any other
// failure is retried without a limit, so the calling thread stays here for as long as the platform
// cannot be reached.
bool applicationinitialisation::connect_at_startup(const serverconfig& config, apifunctions& api) {
    apimanager* manager = apimanager::instance();
    const auto state = manager->get_connection_state();
    using namespace kestro::connectionstate;
    if (state != connected && state != connected_paused && state != connected_no_task) {
        logger::instance()->log(translations::instance()->tr("TL2_AUTHENTICATION", config.username), loglevel::info);
        int refusals = 0;
        for (;;) {
            const connect_result result = manager->connect_from_config(configurationmanager::instance(), true);
            if (result == connect_ok) {
                logger::instance()->log(translations::instance()->tr("TL2_AUTHENTICATION_DONE"), loglevel::info);
                break;
            }
            if (result == connect_refused) {
                // The first three refusals each cost a pause, 20 seconds by default, and a new
                // try; the fourth asks for a new password. If the user gives one, the count
                // restarts at 0 and the next try follows at once. Other connection failures in
                // between do not reset the count.
                if (refusals < 3) {
                    ++refusals;
                    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(refused_password_pause_ms.load()));
                    continue;
                }
                // With no start-up services installed there is nobody to ask, so the fourth
                // refusal is final.
                const auto services = seam<startup_services>::get();
                if (services && services->ask_password_reset()) {
                    refusals = 0;
                    continue;
                }
                log_gui(translations::instance()->tr("TL_GUI_CONNECTING_LOGINPASSWORD_ERROR") +
                            translations::instance()->tr("TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2"),
                        loglevel::all, guilogging::error);
                logger::instance()->log(translations::instance()->tr("TL2_AUTHENTICATION_ERROR"), loglevel::error);
                return false;
            }
            // Read again in each round, so a pause changed by the setter takes effect while this
            // loop is running.
            const std::int64_t pause = connect_retry_pause_ms.load();
            logger::instance()->log("Erreur de connexion, status=" + std::to_string(result) +
                                        ", nouvelle tentative dans " + std::to_string(pause) + " ms",
                                    loglevel::warn);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }
    const accountinfos account = manager->get_accountinfos();
    api = manager->get_api();
    logger::instance()->log(translations::instance()->tr("TL2_AUTHENTICATION_INFOS", account.login), loglevel::info);
    // The account id is stored only while the configuration has none; a different id from the
    // platform does not replace it. The caller's config is a constant copy and keeps its empty id.
    if (config.accountid.empty() && !account.id.empty()) {
        configurationmanager::instance()->set_account_id(account.id);
        configurationmanager::instance()->save();
    }
    return true;
}

// Publishes the platform's configuration for the rest of the program and returns false, with
// nothing published, if no attempt brought one. The lock setting is inverted on its way: with
// lock_read on, the exclusive share is off.
bool applicationinitialisation::fetch_public_config(apifunctions& api, const disconnect_callback& after_attempt) {
    std::shared_ptr<publicconfig> config = retried<std::shared_ptr<publicconfig>>(
        [&] { return std::shared_ptr<publicconfig>(api.get_public_config()); },
        [](const std::shared_ptr<publicconfig>& c) { return c != nullptr; }, after_attempt);
    if (!config) return false;
    publish_public_config(config);
    lock_manager::instance()->set_exclusive_share(!config->lock_read);
    return true;
}

// Returns true once the tasks, the pre-synchronisation and the services are running. On false,
// report_error tells the caller whether the failure still has to be reported; it is set to true
// first, so a return that does not touch it, such as the one for an empty user name, leaves the
// report to the caller. The order matters: the tasks need the connection, the platform's
// configuration and the latest event number, all read before them.
bool applicationinitialisation::initialise(bool& report_error) {
    log_debug("[API] applicationinitialisation::initialise...");
    report_error = true;
    serverconfig settings;
    configurationmanager::instance()->get_config(&settings);
    log_debug("[CFG] Config recuperee");
    log_debug(settings.helper ? "[CFG] Les utilitaires sont actives." : "[CFG] Les utilitaires ne sont pas actives.");
    if (settings.username.empty()) return false;

    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    if (settings.limitUpload) speed->set_max_upload_speed(settings.maxUpload);
    if (settings.limitDownload) speed->set_max_download_speed(settings.maxDownload);
    log_debug("[CFG] Limitation de vitesse ok");
    // A task whose folder is missing is left out of this run; the others start.
    check_task_directories(settings.tasks, true);
    log_debug("[CFG] Verification des repertoires de synchro ok");
    clean_links_folder();
    repair_link_icons();
    log_debug("[API] Raccourcis ok");
    // The counterpart is near the end: with the helper on, the states are written to the registry
    // once the tasks have started.
    if (!settings.helper) registry_delete_states();
    log_debug("[API] Overlays ok");
    // LAN sharing the user turned on holds from every start, not only from the save that did it.
    restart_lan_sharing(*lan_manager::instance(), settings, dbupdater::program_version());
    log_debug("[API] Lan sync ok");

    apifunctions api;
    log_debug_string("[API] Adresse de la plateforme : \"" + settings.apiHost + "\"");
    // No token leaves in clear for another computer unless the user said yes to its address.
    const std::string base_url = settings.get_base_url();
    if (!plain_http_permitted(base_url)) {
        logger::instance()->log("[API] Connexion refusee : " + base_url +
                                    " n'est pas sur cet ordinateur et la connexion en clair n'y a pas ete acceptee",
                                loglevel::fatal);
        log_gui(translations::instance()->tr("TL_GUI_PLAIN_HTTP_REFUSED", base_url), loglevel::all, guilogging::error);
        report_error = false;
        return false;
    }
    if (!connect_at_startup(settings, api)) {
        report_error = false;
        log_debug("[API] Erreur de connection");
        return false;
    }
    log_debug("[API] Connection ok");
    accountinfos account = apimanager::instance()->get_accountinfos();
    log_debug("[API] Account ok");
    // Renews the connection after a failed attempt. It holds api and account by reference, so the
    // next try and all later steps work with the refreshed objects. An exception with code 12 goes
    // to the error manager and the retries continue; any other leaves retried and this method.
    const disconnect_callback after_attempt = [&](bool succeeded) {
        if (succeeded) return;
        try {
            apimanager::instance()->disconnect_and_refresh(api, &account);
        } catch (const tessalyexception& e) {
            if (e.code() == 12) error_manager::instance()->on_user_content_deleted();
            else throw;
        }
    };
    log_debug("[API] Disconnect callback ok");

    versionnumber version;
    // Only API_OTHER_ERROR is worth another try. A platform that is too old has given a definite
    // answer, so it ends the loop after one attempt and is handled below.
    const ApiResponse checked = retried<ApiResponse>(
        [&] { return api.check_platform_version(&version); },
        [](const ApiResponse& r) { return r != API_OTHER_ERROR; }, after_attempt);
    if (checked == API_PLATFORM_TOO_OLD) {
        apimanager::instance()->reset(false);
        logger::instance()->log(translations::instance()->tr("TL2_INVALID_PLATFORM_VERSION", version_text(version),
                                                             "6.1.1080"),
                                loglevel::fatal);
        log_gui(translations::instance()->tr("TL_GUI_PLATFORM_VERSION_ERROR"), loglevel::all, guilogging::error);
        report_error = false;
        return false;
    }
    if (checked != API_OK) {
        logger::instance()->log("[API] La version de la plateforme n'a pas pu etre lue", loglevel::error);
        return false;
    }
    log_debug_string(translations::instance()->tr("TL2_PLATFORM_VERSION", version_text(version)));

    if (!fetch_public_config(api, after_attempt)) {
        apimanager::instance()->reset(false);
        report_error = false;
        return false;
    }
    const auto config = published_public_config();
    EventManager* manager = EventManager::instance();
    // The platform's thread counts apply only while both counts are still 2; if either has another
    // value, both are kept. The platform can raise them but not lower them: an answer of 1 gives
    // 2, an answer of 8 gives 8.
    if (manager->presyncThreadCount == 2 && manager->syncThreadCount == 2) {
        manager->presyncThreadCount = std::max(2, config->presync_thread);
        manager->syncThreadCount = std::max(2, config->sync_thread);
    }
    manager->setServiceMode(is_service_mode());
    manager->setSudoMode(is_super_user_mode());

    // A platform without any event answers 0, which is a valid start.
    const std::optional<std::uint64_t> latest = retried<std::optional<std::uint64_t>>(
        [&] { return api.read_latest_event(); }, [](const std::optional<std::uint64_t>& id) { return id.has_value(); },
        after_attempt);
    if (!latest) {
        logger::instance()->log(translations::instance()->tr("TL2_NOLASTEVENTID"), loglevel::fatal);
        apimanager::instance()->reset(false);
        return false;
    }
    const std::int64_t latest_id = static_cast<std::int64_t>(*latest);

    log_gui(translations::instance()->tr("TL_GUI_GENERATING_EVENTS"), loglevel::info, guilogging::state);
    speed->set_generating_events(true);
    databasemanager* db = databasemanager::instance();
    db->deleteEventNumbers(0);

    std::vector<synctask> tasks = settings.tasks;
    // Runs when the platform's rights setting differs from the saved one. Switched on, each task
    // is marked as not yet synchronised; switched off, the rights are cleaned from the local
    // folders. The new setting is saved after the loop, so a start interrupted in between finds
    // the difference again and repeats the work.
    if (config && config->rights != settings.rightsenabled) {
        log_debug_string("[DBG] Gestion des droits modifiee sur la plateforme depuis le dernier demarrage. config_right=" +
                         std::string(settings.rightsenabled ? "1" : "0") +
                         " plateform_right=" + (config->rights ? "1" : "0"));
        for (const synctask& task : tasks) {
            if (config->rights)
                db->setTaskAlreadySynced(task.id, false);
            else
                kestro::ntfs::clean_rights(task.local_folder);
        }
        configurationmanager::instance()->set_rights_enabled(config->rights);
        configurationmanager::instance()->save();
    }

    log_debug("[CFG] Verification de la configuration des taches de synchronisation");
    // Looks for database rows whose task is no longer configured. They are only logged: nothing is
    // deleted, and no task is started for them.
    for (const tasksync_entry& row : db->getTaskSyncs()) {
        const bool configured = std::any_of(tasks.begin(), tasks.end(), [&](const synctask& t) { return t.id == row.task_id; });
        if (!configured)
            logger::instance()->log("[CFG] Configuration corrompue. Tache de synchronisation fantome detectee taid=" +
                                        std::to_string(row.task_id),
                                    loglevel::error);
    }
    log_debug("[CFG] Verification de la configuration des taches de synchronisation terminee");

    TaskManager* task_manager = TaskManager::instance();
    for (const synctask& task : tasks) {
        const std::string taid = std::to_string(task.id);
        log_debug_string("[DBG] Dernier evenement de la plateforme : " + std::to_string(latest_id) + " taid=" + taid);
        // A stored number higher than the platform's latest cannot be a valid point to resume
        // from. With 500 as the latest and 480 and 620 stored, 620 goes and 480 stays.
        db->deleteEventNumbersAbove(task.id, latest_id);
        auto info = std::make_unique<TaskInfo>();
        info->local_path = task.local_folder;
        info->task_id = task.id;
        info->remote_root_id = task.remote_folder_Id;
        info->ready = true;
        std::string priority;
        bool already_synced = false;
        const int found = db->getTaskSync(task.id, priority, already_synced);
        // Three cases: 1 means the row was read, -1 that the task has no row yet, and anything
        // else is a database failure that ends the start, since the direction of the first
        // synchronisation would be unknown. A priority word outside the four known ones becomes
        // None.
        if (found == 1) {
            info->init_sync_priority = priority == "remote"   ? Remote
                                       : priority == "local"  ? Local
                                       : priority == "import" ? Import
                                       : priority == "export" ? Export
                                                              : None;
            info->already_synced = true;
            // From here info is empty, which is why the log line after the branches reads the
            // direction from the task manager.
            task_manager->addTask(std::move(info));
        } else if (found == -1) {
            // The task manager may already know this folder without its id; then only the id is
            // set and the direction it holds is kept. A new entry with no direction is added only
            // if that fails. The row is then written from what the task manager holds, so the next
            // start finds it.
            if (!task_manager->setTaskId(task.local_folder, task.id)) {
                info->already_synced = false;
                info->init_sync_priority = None;
                task_manager->addTask(std::move(info));
            }
            if (task_manager->getTask(task.id))
                db->addTaskSync(task.id, task_manager->getInitSyncPriorityName(task.id), false);
        } else {
            logger::instance()->log(
                "[DBG] Impossible de recuperer le sens d'initialisation de la tache de synchronisation.",
                loglevel::fatal);
            return false;
        }
        log_debug_string("[DBG] Direction d'initialisation taid=" + taid +
                         " init_direction=" + task_manager->getInitSyncPriorityName(task.id));
    }

    int native_watchers = 0;
    for (auto it = tasks.begin(); it != tasks.end();) {
        synctask& task = *it;
        const ApiResponse root = api.folder_exists(task.remote_folder_Id);
        // Only these two answers prove that the remote folder is out of reach for good. Any other
        // result, a passing network error included, goes on to start_sync_task, so a short failure
        // does not cost the task its cache.
        if (root == API_PERMISSION_DENIED || root == API_NOT_FOUND) {
            const char* key = root == API_PERMISSION_DENIED ? "TL_GUI_TASK_REMOTE_FOLDER_PERMISSION_DENIED"
                                                            : "TL_GUI_TASK_REMOTE_FOLDER_DELETED";
            log_gui(translations::instance()->tr(key, task.local_folder), loglevel::error, guilogging::error);
            logger::instance()->log("[DBG] Purge du cache relatif a la tache de synchronisation taid=" +
                                        std::to_string(task.id) + " foid=" + std::to_string(task.remote_folder_Id),
                                    loglevel::error);
            task_manager->removeTask(task.id);
            db->deleteTask(task.id);
            db->deleteTaskSync(task.id);
            db->deleteTaskCache(task.id);
            db->deleteEventNumbers(task.id);
            db->deleteSyncDir(task.local_folder);
            // The task stays in the list, unlike the one erased below, so it still counts for
            // set_has_tasks and is passed to the command server.
            ++it;
            continue;
        }
        // Only tasks that really started with a native watcher use up a place. With seven such
        // tasks that all start, the first five keep it and the last two are polled. task is a
        // reference, so the change also shows in the list given to the command server.
        if (native_watchers >= native_watcher_limit) task.filewatchertype = Poller;
        // Falls back to the account id kept in the database when the platform's answer had none.
        // It is stored in account, so the following tasks find it there.
        if (account.id.empty()) account.id = db->getAccountId().toStdString();
        // Starts as true, so a failure aborts the whole start unless start_sync_task clears it.
        // When cleared, only this task is dropped and the others go on.
        bool fatal = true;
        if (start_sync_task(task, api, account.id, settings.secureCompare, fatal)) {
            if (task.filewatchertype == Native) ++native_watchers;
            ++it;
            continue;
        }
        if (fatal) {
            logger::instance()->log("[APP] Erreur lors de l'initialisation de la tache de synchronisation taid=" +
                                        std::to_string(task.id),
                                    loglevel::fatal);
            log_gui(translations::instance()->tr("TL_GUI_TASK_INIT_ERROR", task.local_folder), loglevel::fatal, guilogging::error);
            apimanager::instance()->reset(false);
            log_gui(translations::instance()->tr("TL_GUI_ERROR_TITLE"), loglevel::info, guilogging::state);
            return false;
        }
        task_manager->removeTask(task.id);
        // erase already returns the next task, so this path must not advance the iterator as well.
        // The task manager's entry goes just before, which keeps the two in step.
        it = tasks.erase(it);
    }
    // Gives up only if both are empty: a task that the task manager still holds is enough to go
    // on.
    if (tasks.empty() && task_manager->getTasks().isEmpty()) return false;

    apimanager::instance()->set_has_tasks(!tasks.empty());
    // The phase and the marks on queued paths are set before the pre-synchronisation is launched,
    // so its threads find them in place.
    manager->setSyncPhase(2);
    // Read afresh because settings was copied at the very beginning, before a connection that may
    // have waited a long time; the helper option may have changed since.
    serverconfig fresh;
    configurationmanager::instance()->get_config(&fresh);
    if (fresh.helper) manager->markQueuedPathsSyncing();
    manager->processPresyncThread();

    // The member owns the thread, and the handler lives on that thread's stack for as long as run
    // lasts. release_singletons stops it before the stores are destroyed.
    event_number_writer_ = std::make_unique<boost::thread>([] {
        eventnumbershandler handler;
        handler.run();
    });
    if (settings.helper) registry_write_states(get_statescache_db_path());
    const auto services = seam<startup_services>::get();
    // Without start-up services the engine runs with neither command server nor scheduler. The
    // server gets the list as it is now, without the dropped tasks and with the watcher types
    // changed above.
    if (services) services->start_command_server(tasks);
    // Ends the state set before the tasks were prepared; the scheduler starts only after it.
    speed->set_generating_events(false);
    if (services) services->start_scheduler();
    return true;
}
