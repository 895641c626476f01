#pragma once

// The state line of the tray popup and the tray icon: what the engine is doing, as an icon and
// a text, and the kind of state the tray icon shows.

#include "core/error_manager.h"

#include <QString>

#include <cstddef>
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
    // The errors registered now: changes refused or skipped, which the error list names.
    std::size_t errors = 0;
};

// What the tray icon tells at a glance; the states in which nothing is synchronised show the
// logo dimmed. A warning is the client in step but for what it refused or skipped.
enum class tray_kind { starting, syncing, up_to_date, paused, disconnected, offline, error, warning };

struct tray_state_line {
    QString icon;
    QString text;
    tray_kind kind = tray_kind::starting;
    // The errors a warning counts (the tray draws the number on its badge); 0 otherwise.
    std::size_t count = 0;
};

// Whether the tray shows the logo dimmed in that state.
bool tray_kind_dimmed(tray_kind kind);

// What the engine's singletons say now; an engine not yet started counts nothing.
tray_engine_state read_tray_engine_state();

// The first condition that holds decides; texts that tell of work in progress get 0 to 3
// dots, one more each second.
tray_state_line compute_tray_state(const tray_engine_state& state, std::int64_t epoch_seconds);

// How many errors the popup names before it counts the rest.
constexpr std::size_t tray_named_errors = 3;

// The errors as the popup names them: the first ones by their file's name (or server, or what
// else they are about), then how many more, all on one line; empty without errors.
QString tray_error_names(const error_manager::error_digest& digest);
