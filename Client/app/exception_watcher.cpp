/*
 * Keeps a separate monitor process running and gives it the crash record through shared memory, or
 * writes a text dump in this process when that is not possible. connect_monitor installs the crash
 * filter and starts the monitor; a watching thread then waits for the monitor to end and restarts
 * it, until restarts come too often or one fails and handle_locally swaps the filter. The threads
 * share the monitor under monitor_mutex_, while the crash handlers, which cannot lock, read
 * g_watcher, the atomics and data prepared in advance.
 */
#include "app/exception_watcher.h"

#include "core/helper_trust.h"
#include "core/logger.h"
#include "core/program_info.h"
#include "filesystem/application_folders.h"
#include "platform/clock.h"
#include "platform/product_version.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <utility>

namespace {

const char* const monitor_name = "KVCrashMonitor";
// The version macro must be a string literal, as it is joined in at compile time. The <TIME> part
// stays in the pattern until a dump is written.
const char* const dump_name_pattern = "[" KESTRO_PRODUCT_VERSION "][x64][<TIME>].dmp";

// The watcher whose filters are installed; the crash handlers read it.
std::atomic<ExceptionWatcher*> g_watcher{nullptr};

void log_line(const std::string& text, int level) { logger::instance()->log(text, level); }

// Gives the suffix for the restart log line: 0xC0000005 is logged as "exit_code=0xc0000005 (access
// violation)", and a code outside the table adds nothing.
const char* exit_code_name(std::uint32_t code) {
    static const std::array<std::pair<std::uint32_t, const char*>, 10> names = {{
        {0, " (arrêt normal)"},
        {1, " (terminated)"},
        {3, " (abort)"},
        {0xFF, " (crash + user action)"},
        {0x40000015u, " (shutdown)"},
        {0x40010004u, " (dbg terminated)"},
        {0xC0000005u, " (access violation)"},
        {0xC00000FDu, " (stack overflow)"},
        {0xC000013Au, " (killed)"},
        {0xCFFFFFFFu, " (hang + user action)"},
    }};
    for (const auto& entry : names)
        if (entry.first == code) return entry.second;
    return "";
}

}  // namespace

ExceptionWatcher* ExceptionWatcher::instance() {
    static ExceptionWatcher* const watcher =
        new ExceptionWatcher(QDir(QString::fromStdString(application_dir()))
                                 .absoluteFilePath(QString::fromLatin1(monitor_name))
                                 .toStdString());
    return watcher;
}

ExceptionWatcher::ExceptionWatcher(std::string monitor_program)
    : monitor_program_(std::move(monitor_program)) {
    const QString dumps = QString::fromStdString(get_dumps_folder(true));
    dump_path_pattern_ = QFileInfo(QDir(dumps), QString::fromLatin1(dump_name_pattern)).absoluteFilePath();
    // Converted here because the local crash handler only takes c_str() of it and must not
    // allocate.
    dump_pattern_bytes_ = dump_path_pattern_.toStdString();
    channel_.create_lock();
    record_.process_id = plat::current_process_id();
}

ExceptionWatcher::~ExceptionWatcher() {
    ExceptionWatcher* self = this;
    // Clears the pointer only if it still names this object. A failed exchange writes the current
    // value into its first argument, hence the local copy.
    g_watcher.compare_exchange_strong(self, nullptr);
    // Set before the monitor is looked for: start_monitor tests it under the same mutex, so a
    // monitor started meanwhile is ended either here or there. Ending the monitor also releases
    // the watching thread from its wait, which the join below depends on.
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        if (monitor_) monitor_->terminate();
    }
    if (watcher_.joinable()) watcher_.join();
}

void ExceptionWatcher::connect_monitor() {
    bool connected = false;
    if (channel_.has_lock()) {
        switch (channel_.open_shared_memory()) {
        case plat::shared_memory_result::opened:
            log_line("[EXCEP] Memoire partagee ouverte", loglevel::debug);
            break;
        case plat::shared_memory_result::created:
            log_line("[EXCEP] Memoire partagee cree", loglevel::debug);
            break;
        case plat::shared_memory_result::failed:
            log_line("[EXCEP] Erreur : impossible d'ouvrir ou creer la memoire partagee", loglevel::debug);
            break;
        }
        // Opened or created makes no difference from here on; without a mapping there is nowhere
        // to put the crash record, so crashes are handled locally.
        if (channel_.mapped()) {
            // In place before the monitor runs: a monitor that keeps ending hands crashes back to
            // the local filter from the watching thread, which must not be undone here.
            g_watcher = this;
            plat::install_crash_handler(&ExceptionWatcher::monitor_exception_filter);
            connected = start_monitor();
        }
    }
    if (connected) {
        log_line("[EXCEP] Connecté au monitor", loglevel::debug);
        return;
    }
    log_line("[EXCEP] Impossible de se connecter au monitor", loglevel::error);
    handle_locally();
}

void ExceptionWatcher::handle_locally() {
    log_line("[EXCEP] Traitement des exceptions en interne", loglevel::error);
    // Set before the filter is installed, because the filter returns without a dump while the
    // pointer is null.
    g_watcher = this;
    plat::install_crash_handler(&ExceptionWatcher::local_exception_filter);
}

// Returns true once the monitor process runs, even if its end cannot be watched; on false the
// callers here fall back on handle_locally. connect_monitor makes the first start,
// on_monitor_exited the restarts.
bool ExceptionWatcher::start_monitor() {
    if (crash_in_progress_ || stopping_) return false;
    log_line("[EXCEP] Lancement monitor", loglevel::debug);
    if (!helper_may_start(monitor_program_)) return false;
    auto started = plat::child_process::start(
        monitor_program_, {dump_pattern_bytes_, std::to_string(record_.process_id)});
    if (!started) {
        log_line("[EXCEP] Le monitor n'a pas pu être lancé", loglevel::warn);
        return false;
    }
    const int pid = started->process_id();
    // With a negative end handle a first start gets no watching thread, so that monitor is not
    // restarted, and a crash waits a fixed time instead of for the monitor's end.
    const bool watched = started->end_handle() >= 0;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        if (stopping_) started->terminate();  // the destructor may have looked for a monitor already
        monitor_end_handle_ = started->end_handle();
        monitor_ = std::move(started);
    }
    if (watched) {
        // The watching thread lives as long as monitors are restarted; a restart runs on it.
        if (!watcher_.joinable()) watcher_ = std::thread(&ExceptionWatcher::watch_monitor, this);
        log_line("[EXCEP] Le monitor lancé et surveillé, processus=" + std::to_string(pid), loglevel::debug);
    } else {
        log_line("[EXCEP] Le monitor ne peut pas être surveillé", loglevel::warn);
    }
    return true;
}

int ExceptionWatcher::monitor_process_id() {
    std::lock_guard<std::mutex> lock(monitor_mutex_);
    return monitor_ ? monitor_->process_id() : 0;
}

void ExceptionWatcher::watch_monitor() {
    for (;;) {
        plat::child_process* current = nullptr;
        {
            std::lock_guard<std::mutex> lock(monitor_mutex_);
            current = monitor_.get();
        }
        if (!current || current->end_handle() < 0) return;
        std::uint32_t code = 0;
        // Waits without monitor_mutex_, so that the destructor can take the mutex and terminate
        // the monitor, and monitor_process_id does not block for as long as the monitor lives.
        const bool known = current->wait_exit_code(code);
        if (stopping_) return;
        on_monitor_exited(known, code);
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        if (!monitor_) return;  // not restarted
    }
}

void ExceptionWatcher::on_monitor_exited(bool code_known, std::uint32_t exit_code) {
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        if (monitor_) {
            if (code_known)
                log_line(QString("[EXCEP] Relance du monitor après arrêt, exit_code=0x%1%2")
                             .arg(exit_code, 0, 16)
                             .arg(QString::fromUtf8(exit_code_name(exit_code)))
                             .toStdString(),
                         loglevel::warn);
            else
                log_line("[EXCEP] Relance du monitor après arrêt (erreur lors de la requête du code de sortie)",
                         loglevel::warn);
            // Withdrawn before the child object is destroyed, so that a crash from here on does
            // not pick up the handle of a monitor that has ended.
            monitor_end_handle_ = -1;
            monitor_.reset();
        } else {
            log_line("[EXCEP] Relance du monitor après arrêt, (code de sortie non récupérable)", loglevel::warn);
        }
    }
    // With a crash being handed over, the filter must stay as it is and a new monitor would come
    // too late. The empty monitor_ then ends the watching loop.
    if (crash_in_progress_ || stopping_) return;
    if (!restart_allowed()) {
        log_line("[EXCEP] Le monitor s'arrete trop souvent, il n'est plus relance", loglevel::error);
        handle_locally();
        return;
    }
    // Without a monitor a crash would wait for a hand-over nobody takes and leave no dump.
    if (!start_monitor() && !crash_in_progress_ && !stopping_) {
        log_line("[EXCEP] Le monitor n'a pas pu etre relance", loglevel::error);
        handle_locally();
    }
}

// Counts restarts in a sliding window. After restarts at minutes 0, 1, 2, 3 and 4, an exit at
// minute 5 is refused; had it come at minute 10, the first entry would have expired and the
// restart would be allowed. A refused attempt is not recorded.
bool ExceptionWatcher::restart_allowed() {
    const auto now = plat::monotonic_now();
    while (!restarts_.empty() && now - restarts_.front() >= restart_window) restarts_.pop_front();
    if (static_cast<int>(restarts_.size()) >= max_restarts) return false;
    restarts_.push_back(now);
    return true;
}

// --- Crash handlers: signal context, only signal-safe calls from here on. ---

void ExceptionWatcher::monitor_exception_filter(int signal_number, void* signal_info) {
    ExceptionWatcher* self = g_watcher.load();
    if (!self) return;
    if (self->crash_in_progress_.exchange(true)) return;  // a second crash while handing over
    self->record_.thread_id = plat::current_thread_id();
    self->record_.address = reinterpret_cast<std::uintptr_t>(signal_info);
    // The record is complete before the lock is released, so whoever takes the lock next can read
    // it. If it cannot be written, there is nothing to wait for and the handler returns at once.
    if (!self->channel_.write_record(self->record_)) return;
    self->channel_.release_lock();
    const int end_handle = self->monitor_end_handle_.load();
    if (end_handle >= 0) {
        // Bounded: a monitor that never ends must not keep a crashed process alive.
        plat::wait_for_process_end(end_handle, monitor_wait_ms);
    } else {
        // There is no process end to wait on, so the monitor gets ten seconds for its dump.
        plat::sleep_milliseconds(10000);
    }
    (void)signal_number;
}

void ExceptionWatcher::local_exception_filter(int signal_number, void* signal_info) {
    ExceptionWatcher* self = g_watcher.load();
    if (!self) return;
    self->crash_in_progress_ = true;
    self->write_local_dump(signal_number, signal_info);
}

void ExceptionWatcher::write_local_dump(int signal_number, const void* signal_info) const {
    // On the stack, since a signal handler must not allocate. If no path can be made from the
    // pattern, no dump is written.
    char path[4096];
    if (!plat::dump_path_for_now(dump_pattern_bytes_.c_str(), path, sizeof path)) return;
    plat::write_crash_text(path, signal_number, signal_info);
}
