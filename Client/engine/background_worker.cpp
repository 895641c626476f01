/*
 * Runs one background thread that takes error reports from the event queue and exports them if the
 * configuration allows it. start and stop share a mutex and may be called repeatedly, while
 * handle_report does the work for one report and tells the error report queue the outcome.
 */
#include "engine/background_worker.h"

#include "core/logger.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "engine/engine_items.h"
#include "engine/error_report_queue.h"
#include "engine/event_queue.h"
#include "engine/report_export.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace {

std::mutex thread_mutex;
std::thread worker;
std::atomic<bool> stop_requested{false};
std::atomic<int> handled{0};

void stop_at_exit() { background_worker::stop(); }

void run() {
    // take_report blocks for the next report; a null result ends the loop and with it the thread.
    while (std::unique_ptr<evuploadbugreport> report = event_queue::instance()->take_report(stop_requested)) {
        background_worker::handle_report(*report);
    }
}

}  // namespace

namespace background_worker {

void start() {
    std::lock_guard<std::mutex> lock(thread_mutex);
    if (worker.joinable()) return;
    // Reset before the thread exists; left true from an earlier stop, it would tell the new worker
    // to end.
    stop_requested = false;
    // Creates the queue before the exit handler is registered: exit work runs in reverse order, so
    // the handler joins the worker first.
    event_queue::instance();
    // When the engine's start-up gave up, nothing stops the thread: it ends at exit, before the
    // queue it waits on goes.
    static const bool stopped_at_exit = std::atexit(stop_at_exit) == 0;
    (void)stopped_at_exit;
    worker = std::thread(run);
}

void stop() {
    std::lock_guard<std::mutex> lock(thread_mutex);
    if (!worker.joinable()) return;
    // The flag is set before the wake-up, so that a woken worker finds it true. Join then waits
    // for a report in progress.
    stop_requested = true;
    event_queue::instance()->wake_waiters();
    worker.join();
}

void handle_report(const evuploadbugreport& report) {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    bool sent = false;
    if (!config.acceptReports) {
        log_debug("[KVEvt] L'utilisateur a refuse l'envoi du rapport d'erreur");
    } else if (const auto exporter = seam<report_export>::get()) {
        // An exception that escaped the worker thread would end the process, so a failed export is
        // logged and counts as not sent.
        try {
            sent = exporter->export_report(0, "automatic", report.details);
        } catch (const std::exception& error) {
            log_debug_string(std::string("[KVEvt] Le rapport d'erreur n'a pas pu etre envoye : ") + error.what());
        }
    } else {
        log_debug("[KVEvt] Aucun rapport ne peut etre envoye");
    }
    // Reached on each path above, so a refused or failed report is also reported as done, with
    // false.
    if (const auto queue = seam<error_report_queue>::get()) queue->report_done(sent);
    ++handled;
}

int reports_handled() { return handled; }

}  // namespace background_worker
