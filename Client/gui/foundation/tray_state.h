#pragma once

// The state line of the tray popup and the tray icon: what the engine is doing, as an icon and
// a text, and the kind of state the tray icon shows.

#include <QString>

#include <cstdint>

struct tray_engine_state {
    bool paused = false;
    bool start_failed = false;     // the engine's start-up gave up
    bool connection_lost = false;  // no session: the last attempt failed or it was dropped
    bool offline_mode = false;     // the user chose to stay offline
    bool platform_out_of_reach = false;  // the platform stopped answering while the engine runs
    bool stage2_running = false;
    bool stage3_running = false;
    std::uint32_t stage1_percent = 0;
    std::uint32_t generation_percent = 0;
    bool generating_events = false;
    bool unfinished_sync_changes = false;
    long long remaining_events = 0;  // pending - uncounted + running
    int sync_phase = 0;
};

// What the tray icon tells at a glance; the states in which nothing is synchronised show the
// logo dimmed.
enum class tray_kind { starting, syncing, up_to_date, paused, disconnected, offline, error };

struct tray_state_line {
    QString icon;
    QString text;
    tray_kind kind = tray_kind::starting;
};

// Whether the tray shows the logo dimmed in that state.
bool tray_kind_dimmed(tray_kind kind);

// What the engine's singletons say now; an engine not yet started counts nothing.
tray_engine_state read_tray_engine_state();

// The first condition that holds decides; texts that tell of work in progress get 0 to 3
// dots, one more each second.
tray_state_line compute_tray_state(const tray_engine_state& state, std::int64_t epoch_seconds);
