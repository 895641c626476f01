#pragma once

// Process-wide application log. Lines are formatted on the caller's thread and
// written in batches by the writer thread (console or file, see asynclogwriter).

#include <atomic>
#include <string>

class asynclogwriter;

namespace guilogging {
// Kind of a message that is also shown in the GUI (value of the "type" field
// of the message posted to "gui_msgs"). 0 is not forwarded.
enum guilogging { none = 0, transfer = 1, lock = 2, state = 3, error = 4 };
}

// Log levels; a line is written when its level is >= the threshold.
namespace loglevel {
constexpr int all = 0;
constexpr int debug = 1;
constexpr int info = 2;
constexpr int warn = 3;
constexpr int error = 4;
constexpr int fatal = 5;
constexpr int none = 6;
}

class logger {
public:
    // Created on first use (threshold DEBUG, console output, writer running).
    // Not locked: the first call is made on the main thread during start-up.
    static logger* instance();
    // Stops the writer (it flushes what is queued and closes the file) and
    // forgets the logger; a later instance() creates a fresh one.
    static void destroy_instance();

    // message is UTF-8. Messages with gui != none are posted to "gui_msgs"
    // whatever the threshold.
    void log(const std::string& message, int level,
             guilogging::guilogging gui = guilogging::none);

    int level() const { return level_; }
    void set_level(int level) { level_ = level; }

    // Five lines, no time or level prefix, written whatever the threshold.
    void write_banner(const std::string& text);

    // Writes out at once every line queued so far (before the process ends abruptly).
    void flush();

    // Switches the output to that file (UTF-8 path), appending at its end.
    void set_log_file(const std::string& path);
    // The file lines go to; empty while they go to the console.
    std::string log_file() const;

    // The formatted line of a message, without the end of line; empty name
    // and no padding for a level outside 0-6.
    static std::string format_line(const std::string& time_text, int level,
                                   guilogging::guilogging gui,
                                   const std::string& message);

    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

private:
    logger();
    ~logger();

    std::atomic<int> level_{loglevel::debug};
    asynclogwriter* writer_ = nullptr;
};

// The program's usual shorthands: level DEBUG, not forwarded to the GUI.
void log_debug(const char* text);
void log_debug_string(const std::string& text);
