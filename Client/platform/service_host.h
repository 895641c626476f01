#pragma once

// The service control manager as the service sees it (Windows: StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerW, SetServiceStatus, OpenService).
// Differs from Windows: the service is a systemd user unit, "kestrova-derav.service" under
// $XDG_CONFIG_HOME/systemd/user/. The dispatcher accepts only a process that systemd started
// (INVOCATION_ID set); it runs the service's entry on a thread of its own, turns SIGTERM,
// SIGINT and SIGHUP into the stop control, and returns once the stop control has been handled.
// There is no pause or continue request from systemd; statuses are kept, not sent anywhere.

#include <cstdint>
#include <functional>
#include <string>

namespace plat {

struct service_status {
    std::uint32_t service_type = 0x10;
    std::uint32_t current_state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint = 0;
};

class service_host {
public:
    virtual ~service_host() = default;
    // Runs `service_main` and the control loop; false at once when this process was not started
    // as a service. True once the service has stopped.
    virtual bool run_dispatcher(const std::string& name, std::function<void()> service_main) = 0;
    // False when the handler cannot be registered.
    virtual bool register_control_handler(const std::string& name,
                                          std::function<void(std::uint32_t)> handler) = 0;
    virtual void set_status(const service_status& status) = 0;
    // False when the question cannot be answered; `installed` otherwise tells the answer.
    virtual bool query_installed(const std::string& name, bool& installed) = 0;
};

service_host& current_service_host();
// Test knob: installs `replacement` (not owned); null restores the systemd host.
void set_service_host(service_host* replacement);

// The systemd user unit of the service.
std::string service_unit_path();

}  // namespace plat
