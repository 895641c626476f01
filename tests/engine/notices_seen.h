#pragma once

// The notices the GUI would show near the tray icon, as "title: text", in order.

#include "engine/user_notices.h"

#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

class notices_seen : public user_notices {
public:
    void notify(const std::string& title, const std::string& text) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        seen_.push_back(title + ": " + text);
    }
    std::vector<std::string> seen() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

}  // namespace enginetest
