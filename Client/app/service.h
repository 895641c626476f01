#pragma once

// The client as a background service: the state machine the service control manager drives
// (start, stop, pause, continue, shutdown), whose start runs the desktop program's main on a
// thread of its own and whose stop asks it to quit and waits for it.

#include "platform/service_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestro {
namespace service {

enum state : std::uint32_t {
    stopped = 1,
    start_pending = 2,
    stop_pending = 3,
    running = 4,
    continue_pending = 5,
    pause_pending = 6,
    paused = 7,
};

enum control : std::uint32_t {
    control_stop = 1,
    control_pause = 2,
    control_continue = 3,
    control_interrogate = 4,
    control_shutdown = 5,
};

class base {
public:
    base(const std::string& name, bool accept_stop, bool accept_shutdown, bool accept_pause_continue);
    virtual ~base() = default;
    base(const base&) = delete;
    base& operator=(const base&) = delete;

    virtual void start(int argc, wchar_t** argv) = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void shutdown() = 0;

    const std::string& name() const { return name_; }
    const plat::service_status& status() const { return status_; }

    // Reports a state: pending states carry the next check point, final ones 0.
    void report(std::uint32_t current_state);
    void service_main();
    void control_handler(std::uint32_t code);

private:
    std::string name_;
    plat::service_status status_;
    std::uint32_t next_check_point_ = 1;
};

class tessaly_service : public base {
public:
    tessaly_service(int* argc, char** argv);
    ~tessaly_service() override;

    void start(int argc, wchar_t** argv) override;
    void stop() override;
    void pause() override;
    void resume() override;
    void shutdown() override;

private:
    int* argc_;
    char** argv_;
    std::unique_ptr<std::thread> gui_thread_;
};

// False at once when a service already runs in this process, or when the dispatcher refuses
// (the process was not started as a service); true once the service has stopped.
bool run_service(base& service);

bool is_service_installed(const std::string& service_name, bool& installed);

// How the service's stop ends the desktop main's event loop at once: the main sets it while its
// event loop runs and clears it before its application goes. A stop that comes first is kept
// and ends the loop as soon as the main sets its hook.
void set_gui_quit_hook(std::function<void()> quit);
void request_gui_quit();

}  // namespace service
}  // namespace kestro
