#include "platform/heap_release.h"

#if defined(__linux__)
#include <malloc.h>
#endif

namespace plat {

void release_free_heap_memory() {
#if defined(__GLIBC__)
    // No pad: the next burst takes its pages again as it needs them.
    malloc_trim(0);
#endif
}

}  // namespace plat
