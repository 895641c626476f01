#pragma once

// An own change announced to the event manager for the length of a scope: withdrawn when the
// scope ends, on every path out (failures and exceptions included), unless the change happened
// and the record is kept for the watcher's report.

#include "engine/eventmanager.h"

#include <string>

class own_change_record {
public:
    own_change_record(int task_id, int type, const std::string& path, const std::string& second_path = {}) {
        event_.setTaskId(task_id);
        event_.setType(type);
        event_.setPath(path);
        event_.setSecondPath(second_path);
        EventManager::instance()->addIgnoredLocalChange(event_);
    }
    ~own_change_record() {
        if (!kept_) EventManager::instance()->removeIgnoredLocalChange(event_);
    }
    own_change_record(own_change_record&& other) noexcept : event_(other.event_), kept_(other.kept_) {
        other.kept_ = true;
    }
    own_change_record(const own_change_record&) = delete;
    own_change_record& operator=(const own_change_record&) = delete;
    own_change_record& operator=(own_change_record&&) = delete;

    void keep() { kept_ = true; }

private:
    LocalEventEntity event_;
    bool kept_ = false;
};
