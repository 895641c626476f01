#pragma once

// What the client wrote to a file it announces as its own change: the watcher's report of that
// path is taken for the echo of the write only while the file still holds it.

#include <cstdint>
#include <string>

struct written_content {
    std::uint64_t size = 0;
    std::string md5;
};
