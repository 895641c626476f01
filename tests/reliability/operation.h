#pragma once

// One step of a reliability run, as applied and as printed for a replay (one line each).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

struct operation {
    // 'A' or 'B' (a device's disk), 'P' (the platform), '-' (the harness: pauses, faults).
    char side = '-';
    // file, append, inplace, truncate, folder, rename, move, delete; pause, fault, kill.
    std::string kind;
    std::string path;
    // The path after a rename or a move.
    std::string target;
    std::uint64_t id = 0;
    std::size_t size = 0;
    int millis = 0;
    // The fault rule's JSON.
    std::string fault;

    bool writes_content() const;
    // True when it changes `path` or anything below it.
    bool touches(const std::string& path) const;
    std::string line() const;
    static bool parse(const std::string& line, operation& out);
};

// True when a step after `journal[write]` changes what it wrote. The write may also have landed
// where a rename or move of it or of a folder above it, made earlier on another side, carries
// it: that change can reach the platform after the write, and that side's user goes on at the
// new place.
bool changed_after(const std::vector<operation>& journal, std::size_t write);

// True when the file at `path` before step `from` may be the one step `to` changes: at the same
// path, or where the renames and moves of the steps between carried it.
bool may_lead_to(const std::vector<operation>& journal, const std::string& path, std::size_t from,
                 std::size_t to);

}  // namespace reliability
