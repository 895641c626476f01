#pragma once

#include "platform/crash_handover.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The client's side of the crash hand-over: keeps the crash monitor running beside the client
// and, on a crash, hands the crash record to it, or writes a dump itself when there is no
// monitor.
class ExceptionWatcher : public QObject {
    Q_OBJECT
public:
    // The monitor restarts allowed within restart_window; past them crashes are handled here.
    static constexpr int max_restarts = 5;
    static constexpr std::chrono::minutes restart_window{10};
    // How long a crashing thread waits for the monitor to write its dump.
    static constexpr int monitor_wait_ms = 30000;

    // The one of the process, made on first call; its monitor is the program's own.
    static ExceptionWatcher* instance();

    // `monitor_program`: absolute path of the crash monitor.
    explicit ExceptionWatcher(std::string monitor_program);
    // Stops watching and ends the monitor it started (the process's own watcher is never
    // destroyed).
    ~ExceptionWatcher() override;

    void connect_monitor();
    bool start_monitor();

    // The absolute path pattern of the dumps, "<TIME>" standing for the time of writing.
    const QString& dump_path_pattern() const { return dump_path_pattern_; }
    // Test knob: the running monitor's process id, 0 when none.
    int monitor_process_id();

private:
    void watch_monitor();
    void on_monitor_exited(bool code_known, std::uint32_t exit_code);
    bool restart_allowed();
    void handle_locally();

    static void monitor_exception_filter(int signal_number, void* signal_info);
    static void local_exception_filter(int signal_number, void* signal_info);
    void write_local_dump(int signal_number, const void* signal_info) const;

    std::string monitor_program_;
    QString dump_path_pattern_;
    std::string dump_pattern_bytes_;  // the same in UTF-8, for the crash handlers
    plat::crash_channel channel_;
    plat::crash_record record_;

    std::mutex monitor_mutex_;
    std::unique_ptr<plat::child_process> monitor_;
    std::atomic<int> monitor_end_handle_{-1};
    std::deque<std::chrono::steady_clock::time_point> restarts_;
    std::thread watcher_;
    std::atomic<bool> stopping_{false};

    std::atomic<bool> crash_in_progress_{false};
};
