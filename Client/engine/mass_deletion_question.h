#pragma once

// Seam: the question the user is asked when many local deletions of a sync task are held back
// (mass_deletion_hold.h). Filled by the GUI; while it is missing nobody can be asked.

#include <cstdint>
#include <functional>
#include <string>

class mass_deletion_question {
public:
    virtual ~mass_deletion_question() = default;

    // Asks whether `count` entries removed from the synchronised folder are deleted on the
    // platform too. False when nobody can be asked (no display, the background service);
    // `answered` is then never called. Otherwise it runs once, later, on any thread: true for
    // "delete them on the platform too", false for "keep them".
    virtual bool ask(const std::string& folder, std::uint64_t count, std::function<void(bool)> answered) = 0;
};
