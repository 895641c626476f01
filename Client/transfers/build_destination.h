#pragma once

// The file a rebuild writes, shared with the LAN transfer that writes received sub-blocks into
// it from its own thread: every seek and write after the copy phase holds `mutex`.

#include "core/win32file.h"

#include <mutex>

struct build_destination {
    std::mutex mutex;
    win32file file;
};
