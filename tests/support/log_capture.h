#pragma once

// Sends the application log to a private file for the life of the object, at the given
// threshold. text() writes out what is queued and returns everything written so far; logging
// goes on into the same file. The destructor stops the logger, so the next test starts with a
// fresh one on the console: no other thread may be logging by then.

#include <string>

namespace kestro_test {

class log_capture {
public:
    explicit log_capture(int level = 0);
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text();
    const std::string& path() const { return path_; }

private:
    void start();

    std::string path_;
    int level_;
};

}  // namespace kestro_test
