#pragma once

// Helpers of the program's tests: a command line built from words, and waiting for a state
// that another process reaches.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace app_test {

struct argv_holder {
    explicit argv_holder(std::vector<std::string> words) : storage(std::move(words)) {
        for (std::string& word : storage) pointers.push_back(word.data());
    }
    int argc() const { return static_cast<int>(pointers.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// True once the condition holds, false when it still does not after `limit`.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return condition();
}

}  // namespace app_test
