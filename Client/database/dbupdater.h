#pragma once

// The schema updater of one start-up: reads the version stored in config.db, compares it with
// the program's database version 2.1.11 and runs the migration steps that are newer.
//
// Results: 0 current (or brought up to date), 1 a file failed to open, 2 the stored version is
// unreadable, 3 the stored version is newer, 4 no migration path (stored major 1, or a step
// without operation), 5 a step failed (the version of the last good step stays stored).
//
// Files of the 0.x line run every step: those up to 1.2.101 on the 1.x layout, then 2.0.0,
// which carries the settings, the tasks and the cached trees into the 2.x layout.

#include "core/versionnumber.h"

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

class dbupdater {
public:
    struct step {
        versionnumber version;
        std::function<bool(dbupdater&)> operation;  // empty: cannot migrate past this step
    };

    static versionnumber program_version() { return versionnumber(2, 1, 11); }

    dbupdater(std::string config_path, std::string folderscache_path,
              std::string statescache_path);
    ~dbupdater();
    dbupdater(const dbupdater&) = delete;
    dbupdater& operator=(const dbupdater&) = delete;

    // The run with the registered steps.
    int run();
    // The run with the given steps instead (ascending versions).
    int run(std::vector<step> steps);

    // The registered steps, in ascending version order.
    static std::vector<step> registered_steps();

    sqlite3* config_db() const { return config_; }
    // Test knob.
    sqlite3* folders_db() const { return folders_; }

    // The migration steps.
    bool step_1_0_5();
    bool step_1_0_9();
    bool step_1_0_10();
    bool step_1_1_0();
    bool step_1_1_3();
    bool step_1_1_5();
    bool step_1_1_6();
    bool step_1_2_9();
    bool step_1_2_42();
    bool step_1_2_52();
    bool step_1_2_101();
    bool step_2_0_0();
    bool step_2_1_5();

private:
    void close_all();
    bool rebuild_settings(const std::string& select, const std::string& create,
                          const std::vector<std::string>& appended, int insert_at = -1);

    std::string config_path_;
    std::string folderscache_path_;
    std::string statescache_path_;
    sqlite3* config_ = nullptr;
    sqlite3* folders_ = nullptr;
    sqlite3* states_ = nullptr;
};
