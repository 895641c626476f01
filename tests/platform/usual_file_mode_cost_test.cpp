// Every download gives its temporary file the user's usual mode before it moves into place, and
// so reads the process's umask (once per file outside a run of downloads): the read takes
// nothing from the heap. The heap's allocations are counted on the calling thread by this
// program's own operator new.

#include "platform/private_folder.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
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

// Within a run the umask read first is reused until it is a second old; outside a run, and in
// the next one, a change counts at once.
TEST(UsualFileMode, ARunReusesItsUmaskReadUntilTheReadIsOld) {
    const std::string folder = kestro_test::make_temp_dir("usual-mode-run") + "/private";
    ASSERT_TRUE(plat::make_private_folder(folder));
    int n = 0;
    const auto give = [&] {
        const std::string file = folder + "/download" + std::to_string(n++);
        kestro_test::write_file(file, "");
        EXPECT_TRUE(plat::give_usual_file_mode(file));
        return kestro_test::mode_of(file);
    };
    kestro_test::umask_scope outer(022);
    {
        const plat::umask_reuse run;
        const int before = plat::umask_reads();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(give(), 0644u);
        EXPECT_EQ(plat::umask_reads() - before, 1) << "one read for five files of a run";
        kestro_test::umask_scope changed(077);
        EXPECT_EQ(give(), 0644u) << "the run's read is reused while it is fresh";
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(give(), 0600u) << "a read a second old is made again";
        EXPECT_EQ(plat::umask_reads() - before, 2);
    }
    {
        kestro_test::umask_scope changed(027);
        EXPECT_EQ(give(), 0640u) << "after the run a change counts at once";
        const plat::umask_reuse next_run;
        EXPECT_EQ(give(), 0640u);
        kestro_test::umask_scope again(002);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(give(), 0664u);
    }
}

}  // namespace
