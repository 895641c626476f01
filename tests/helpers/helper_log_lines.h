#pragma once

// Reads what a helper program logged: its lines after the banner, without their time.

#include "support/files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace helpers_test {

// The lines a log file holds after its last banner, each without its time: "[INFO ] text".
// A Windows build's log (read here from under Wine) ends its lines, its banner's first, in CR LF.
inline std::vector<std::string> last_run_lines(const std::string& text) {
    const std::string line_end = text.find("#\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::size_t banner_end = text.rfind("#" + line_end);
    std::vector<std::string> lines;
    std::size_t start = banner_end == std::string::npos ? 0 : banner_end + 1 + line_end.size();
    for (std::size_t end; (end = text.find(line_end, start)) != std::string::npos; start = end + line_end.size())
        lines.push_back(text.substr(start, end - start).substr(std::min<std::size_t>(20, end - start)));
    return lines;
}

// Waits, a minute at the most, until another process has logged the line in its last run.
inline bool wait_for_log_line(const std::filesystem::path& file, const std::string& line) {
    using namespace std::chrono_literals;
    for (auto end = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
        const std::vector<std::string> lines = last_run_lines(kestro_test::read_file(file.string()));
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

}  // namespace helpers_test
