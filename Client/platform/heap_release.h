#pragma once

// Gives the system back the pages of heap memory that are free: after a burst of transfers the
// allocator keeps what the busy threads freed in their own arenas, often tens of MiB, until the
// process ends (glibc malloc_trim, which also releases free pages in the middle of each arena).
//
// Differences from Windows: there the process heap decommits free pages by itself; this is a
// no-op where the C library has no such call.

namespace plat {

void release_free_heap_memory();

}  // namespace plat
