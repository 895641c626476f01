/*
 * Runs the desktop main as a service under the platform's service host. run_service claims the
 * single slot of the process and hands service_main to the dispatcher; service_main registers the
 * control handler before it reports and starts anything. Later controls reach control_handler,
 * which reports states around each action. The GUI runs on its own thread, so stop must first ask
 * it to end by several routes and only then join it. The quit hook and the flag of an early stop
 * share one mutex.
 */
#include "app/service.h"

#include "api/apimanager.h"
#include "app/gui_main.h"
#include "app/program_stop.h"
#include "core/constants.h"
#include "core/genericcontainer.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "transfers/connectionspeedmanager.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <system_error>

namespace kestro {
namespace service {
namespace {

// Null while no service runs; the compare-and-exchange in run_service lets one caller in and turns
// away the others.
std::atomic<base*> running_service{nullptr};

std::mutex gui_quit_mutex;
std::function<void()> gui_quit;
bool gui_quit_asked = false;

bool is_pending(std::uint32_t s) {
    return s == start_pending || s == stop_pending || s == continue_pending || s == pause_pending;
}

}  // namespace

base::base(const std::string& name, bool accept_stop, bool accept_shutdown, bool accept_pause_continue)
    : name_(name) {
    status_.service_type = 0x10;
    status_.current_state = start_pending;
    // Stop adds 1, pause with continue 2 and shutdown 4, so tessaly_service, which accepts all
    // three, gets 7.
    status_.controls_accepted = (accept_stop ? 1u : 0u) | (accept_shutdown ? 4u : 0u) |
                                (accept_pause_continue ? 2u : 0u);
}

// The check point counter is never reset. A start reports 1, then running 0; a pause gives 2 for
// pause_pending and 3 for paused; the next continue_pending gives 4, then running 0 again.
void base::report(std::uint32_t current_state) {
    status_.current_state = current_state;
    status_.win32_exit_code = 0;
    status_.wait_hint = 0;
    // A paused service still counts its check point, as a pending state does.
    if (is_pending(current_state) || current_state == paused)
        status_.check_point = next_check_point_++;
    else
        status_.check_point = 0;
    plat::current_service_host().set_status(status_);
}

void base::service_main() {
    // When the handler is refused, the function returns with no state reported and the GUI thread
    // never started.
    if (!plat::current_service_host().register_control_handler(
            name_, [this](std::uint32_t code) { control_handler(code); }))
        return;
    report(start_pending);
    start(0, nullptr);
    report(running);
}

void base::control_handler(std::uint32_t code) {
    switch (code) {
    case control_stop:
        report(stop_pending);
        // For tessaly_service this returns only after the GUI thread has ended, so "stopped" is
        // not reported while the desktop main still runs.
        stop();
        report(stopped);
        break;
    case control_pause:
        report(pause_pending);
        pause();
        report(paused);
        break;
    case control_continue:
        report(continue_pending);
        resume();
        report(running);
        break;
    case control_shutdown:
        // Unlike a stop, a shutdown reports no pending state first.
        shutdown();
        report(stopped);
        break;
    default:
        break;
    }
}

tessaly_service::tessaly_service(int* argc, char** argv)
    : base(APPLICATION_NAME, true, true, true), argc_(argc), argv_(argv) {}

tessaly_service::~tessaly_service() {
    // Destroying a std::thread that is still joinable would terminate the process, so a GUI thread
    // that was never stopped is waited for here.
    if (gui_thread_ && gui_thread_->joinable()) gui_thread_->join();
}

void tessaly_service::start(int, wchar_t**) {
    const int argc = *argc_;
    char** argv = argv_;
    // The count and the pointer are copied into the thread, but the argument array itself is not:
    // it must outlive the GUI main.
    gui_thread_ = std::make_unique<std::thread>([argc, argv] { gui_main(argc, argv); });
}

void tessaly_service::stop() {
    // The GUI main's thread may be waiting for the platform: it gives up at once.
    raise_program_stop();
    auto message = std::make_unique<msgdispatch::message>();
    message->set(MSG_CLOSE_APP, 1);
    msgdispatch::instance()->send(std::move(message));
    // The mailbox is read only by the main window's updater, which a first run or a start-up
    // that has not reached it yet does not have; systemd waits for the end meanwhile.
    request_gui_quit();
    // A second stop, or a shutdown after a stop, finds no thread left and has nothing to wait for.
    if (!gui_thread_) return;
    // A stop called from the GUI thread would wait for itself, so it throws instead of joining.
    if (gui_thread_->get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "boost thread: trying joining itself");
    gui_thread_->join();
    gui_thread_.reset();
}

void tessaly_service::pause() {
    apimanager::instance()->set_paused(true);
    ConnectionSpeedManager::instance()->pause_all();
}

void tessaly_service::resume() {
    apimanager::instance()->set_paused(false);
    ConnectionSpeedManager::instance()->resume_all();
}

void tessaly_service::shutdown() { stop(); }

bool run_service(base& service) {
    base* expected = nullptr;
    if (!running_service.compare_exchange_strong(expected, &service)) return false;
    const bool ran =
        plat::current_service_host().run_dispatcher(service.name(), [&service] { service.service_main(); });
    // Freed whether or not the dispatcher ran, so a later call can claim the slot again.
    running_service = nullptr;
    // Whoever typed the command reads the terminal, not the log.
    if (!ran)
        std::cerr
            << "kestrova-derav: \"service\" runs only when the systemd user unit kestrova-derav.service "
               "starts it, so it ends here. Start the client without \"service\", or the service with: "
               "systemctl --user start kestrova-derav.service\n";
    return ran;
}

// The hook is called with the mutex held. It must therefore not call set_gui_quit_hook or
// request_gui_quit itself, which would lock the same mutex twice. In return, once clearing the
// hook has returned, no call to it is still under way.
void set_gui_quit_hook(std::function<void()> quit) {
    std::lock_guard<std::mutex> lock(gui_quit_mutex);
    gui_quit = std::move(quit);
    // Cleared once the loop has ended: a stop already asked has been answered.
    if (!gui_quit) gui_quit_asked = false;
    if (gui_quit && gui_quit_asked) gui_quit();
}

void request_gui_quit() {
    std::lock_guard<std::mutex> lock(gui_quit_mutex);
    // Kept even when a hook is there to be called; it goes back to false only when the hook is
    // cleared.
    gui_quit_asked = true;
    if (gui_quit) gui_quit();
}

bool is_service_installed(const std::string& service_name, bool& installed) {
    installed = false;
    return plat::current_service_host().query_installed(service_name, installed);
}

}  // namespace service
}  // namespace kestro
