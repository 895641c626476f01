// Every download gives its temporary file the user's usual mode before it moves into place, and
// so reads the process's umask once per file: the read takes nothing from the heap. The heap's
// allocations are counted on the calling thread by this program's own operator new.

#include "platform/private_folder.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

TEST(UsualFileMode, TheUmaskIsReadWithoutTheHeap) {
    const std::string folder = kestro_test::make_temp_dir("usual-mode") + "/private";
    ASSERT_TRUE(plat::make_private_folder(folder));
    for (const unsigned mask : {02u, 022u, 027u, 077u}) {
        kestro_test::umask_scope umask(mask);
        const std::string file = folder + "/download" + std::to_string(mask);
        kestro_test::write_file(file, "");
        allocations = 0;
        counting = true;
        const bool given = plat::give_usual_file_mode(file);
        counting = false;
        EXPECT_TRUE(given);
        EXPECT_EQ(allocations, 0) << "heap allocations for one umask read, umask " << std::oct << mask;
        EXPECT_EQ(kestro_test::mode_of(file), 0666u & ~mask) << std::oct << mask;
    }
}

}  // namespace
