/*
 * Runs a service entry under systemd and turns a termination signal into the stop control.
 * run_dispatcher starts the entry on its own thread, waits for the signal, joins the thread and
 * then calls the handler that register_control_handler stored. handler_ is shared between those
 * threads under handler_mutex_.
 */
#include "platform/service_host.h"

#include "platform/termination_signals.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace plat {
namespace {

class systemd_host : public service_host {
public:
    bool run_dispatcher(const std::string&, std::function<void()> service_main) override {
        const char* invocation = std::getenv("INVOCATION_ID");
        if (!invocation || !*invocation) return false;
        std::mutex mutex;
        std::condition_variable stopped;
        bool stop_asked = false;
        on_termination_signal([&](int) {
            std::lock_guard<std::mutex> lock(mutex);
            stop_asked = true;
            stopped.notify_all();
        });
        // service_main must return without waiting for the stop control, because the thread is
        // joined before the handler is called.
        std::thread entry(std::move(service_main));
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The flag covers a signal that arrives before the wait starts, and spurious wake-ups.
            stopped.wait(lock, [&] { return stop_asked; });
        }
        entry.join();
        std::function<void(std::uint32_t)> handler;
        {
            std::lock_guard<std::mutex> lock(handler_mutex_);
            // Copied so that the handler runs without the lock and may itself register another.
            handler = handler_;
        }
        if (handler) handler(1);
        // The callback refers to locals of this call, so it is dropped before they go.
        on_termination_signal({});
        return true;
    }
    bool register_control_handler(const std::string&, std::function<void(std::uint32_t)> handler) override {
        std::lock_guard<std::mutex> lock(handler_mutex_);
        handler_ = std::move(handler);
        return true;
    }
    void set_status(const service_status&) override {}
    bool query_installed(const std::string&, bool& installed) override {
        // The unit file's presence is the answer; systemd is not asked and the name is not used.
        installed = QFileInfo::exists(QString::fromStdString(service_unit_path()));
        return true;
    }

private:
    std::mutex handler_mutex_;
    std::function<void(std::uint32_t)> handler_;
};

service_host* replacement_host = nullptr;

}  // namespace

service_host& current_service_host() {
    static systemd_host host;
    return replacement_host ? *replacement_host : host;
}

void set_service_host(service_host* replacement) { replacement_host = replacement; }

std::string service_unit_path() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            "/systemd/user/kestrova-derav.service")
        .toStdString();
}

}  // namespace plat
