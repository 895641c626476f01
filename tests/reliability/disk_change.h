#pragma once

// A step applied to a device's disk, as its user would make it.

#include "operation.h"

#include <string>

namespace reliability {

// What a writing step left in its file: the content's MD5 before the step (empty for a file it
// made) and after it.
struct written_file {
    std::string md5_before;
    std::string md5_after;

    // False for a write that left the bytes as they were (an empty file cut): nothing new.
    bool changed() const { return md5_after != md5_before; }
};

// False when the step's path was gone (the other side got there first).
bool apply_on_disk(const std::string& root, const operation& step, written_file& written);

}  // namespace reliability
