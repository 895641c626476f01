#pragma once

// What the maintenance routines of the command line share: reading folder and task numbers,
// the closing line with its wait, and the frame of the platform routines (command line
// "<word> [fix] [folder id]", checks before any request, the folder listing).

#include "api/apifunctions.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class BaseFileInfo;
class FolderInfo;

namespace maintenance {

// The number at the start of `word` (digits only, up to the first other character) when it
// is at most `max`; nothing when the word does not start with a digit or the number is larger.
std::optional<std::uint64_t> leading_number(const std::string& word, std::uint64_t max);

void log_line(const std::string& text, int level);
// The message of `key` (from the base table), at that level.
void log_key(const std::string& key, int level);

// The closing line, then the pause that lets the log writer finish before the process ends.
void close_routine();
// Test knob: the pause of close_routine (2 s by default).
void set_closing_wait(std::chrono::milliseconds wait);

// The path of a node below the listed folder, its names joined with "/".
std::string relative_path(const BaseFileInfo* node);

}  // namespace maintenance

class platform_routine {
public:
    virtual ~platform_routine() = default;
    // The whole routine for the command line; ends with the closing line unless there are
    // five or more words, which do nothing at all.
    void run(int argc, char** argv);
    // Lists the folder, then scans it.
    void process_folder(std::int64_t folder_id, bool fix);

protected:
    virtual const char* header_key() const = 0;
    // The routine's own work on a listed tree.
    virtual void scan(FolderInfo& tree, bool fix) = 0;

    apifunctions api_;
};
