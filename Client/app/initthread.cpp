/*
 * Takes the engine through its life on this thread: singletons, start-up checks, initialisation,
 * event loop, release. The checks can end the run before the engine is initialised. Progress
 * reaches the windows through signals, while a failed start is kept in a process-wide atomic flag
 * that startFailed can read from another thread.
 */
#include "app/initthread.h"

#include "app/app_seams.h"
#include "app/helper_setup.h"
#include "app/installed_services_report.h"
#include "app/program_modes.h"
#include "app/report_export.h"
#include "app/update_check.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/applicationinitialisation.h"
#include "filesystem/application_folders.h"

#include <atomic>

namespace {

// Nothing is sent unless the configuration accepts reports and at least one dump file is listed.
void send_pending_crash_report(const serverconfig& config) {
    if (config.acceptReports && !list_dump_files().empty()) export_report(1, "crash", "");
}

// Set when the last engine start-up of the process gave up.
std::atomic<bool> start_failed{false};

}  // namespace

void InitThread::run() {
    applicationinitialisation* init = applicationinitialisation::instance();
    init->create_singletons();

    // On this early return no signal announces the end of the start, and start_failed keeps its
    // value, because an installation is not a failed start.
    if (!run_startup_checks()) return;

    translations* texts = translations::instance();
    logger::instance()->log(texts->tr("TL_GUI_INIT_MSG"), loglevel::info, guilogging::state);
    bool report_error = true;
    if (init->initialise(report_error)) {
        start_failed = false;
        logger::instance()->log(texts->tr("TL_GUI_START_MSG"), loglevel::info, guilogging::state);
        emit sendInitialisationDone();
        report_installed_services_if_asked();
        const std::string message = init->message();
        if (!message.empty()) emit deletedFileAfterInit(message);
        // Blocks until the thread's event loop is told to quit. The singletons are released only
        // afterwards, as the loop serves engine objects until then.
        exec();
        init->release_singletons();
        return;
    }
    // Set even when report_error is false and nothing is logged, so startFailed still answers
    // true.
    start_failed = true;
    if (report_error)
        logger::instance()->log(texts->tr("TL_GUI_INIT_ERROR"), loglevel::error, guilogging::error);
}

bool InitThread::startFailed() { return start_failed.load(); }

bool InitThread::run_startup_checks() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    send_pending_crash_report(config);
    // The update check is skipped on an unsupported system and in first-run mode. When it returns
    // true, the helper checks below are skipped as well.
    if (helpers_supported_os() && !program_modes::first_run_mode() && check_and_download_update()) return false;
    if (config.helper) check_helpers();
    offer_prepared_helper_update();
    return true;
}

void InitThread::check_helpers() {
    bool install_needed = false;
    bool update_needed = false;
    const bool answered = check_helper_install(install_needed, update_needed);
    if (helpers_supported_os()) {
        if (!answered) {
            logger::instance()->log(translations::instance()->tr("TL2_HELPER_STATUS_ERROR"), loglevel::error);
        } else if (install_needed) {
            // The installer itself knows whether the user's copy of the extension is there.
            emit helperInstallationNeeded(true);
        } else if (update_needed) {
            emit helperInstallationNeeded(false);
        }
        return;
    }
    // Unsupported system: removal is requested if the installer answered that helpers are present,
    // current (code 2) or outdated (code 3). Code 4 means there is nothing to remove.
    if (answered && (!install_needed || update_needed)) emit helperWrongOsUninstall();
    // The setting is changed and saved whether or not the installer answered.
    configurationmanager* holder = configurationmanager::instance();
    holder->set_helper(false, false);
    holder->save();
}

void InitThread::offer_prepared_helper_update() {
    if (!helper_dll_update_pending()) {
        emit noNeedUpdateDll();
        return;
    }
    // The callback only hands over the finalization; it runs if and when the offer service calls
    // it. needUpdateDll is emitted with or without such a service.
    if (const auto offer = seam<helper_update_offer>::get())
        offer->offer([] { finalize_helper_install(); });
    else
        logger::instance()->log("[DLL] Mise a jour des DLL prete, mais aucune fenetre ne peut la proposer", loglevel::warn);
    emit needUpdateDll();
}
