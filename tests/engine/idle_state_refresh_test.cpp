// The overlay states a burst left at "synchronising" are settled once the engine has nothing left
// to do, and only then: the look for them reads the whole state table, so made at every step of
// a burst (while the once-a-second counts still said idle) it cost a scan of every path per file.
// Counted on the engine's own thread while the running engine sends bursts of new files of two
// sizes to the emulator.

#include "startup_support.h"

#include "database/sqldb.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

namespace enginetest {
namespace {

const char* const synchronising_paths_look = "SELECT * FROM state WHERE state=?1";

std::string this_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

class IdleStateRefresh : public StartupTest {
protected:
    // The looks for paths left synchronising that the engine's thread (this one, which runs its
    // slots) made during a burst of that many new files.
    std::uint64_t looks_for_burst(const std::string& prefix, int files) {
        return statement_runs_for_burst(synchronising_paths_look, "statescache.db", this_thread_name(), prefix, files);
    }

    std::vector<std::string> synchronising() { return databasemanager::instance()->getPathsWithState(2); }
    bool shown_synchronising(const std::string& path) {
        const std::vector<std::string> paths = synchronising();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
};

TEST_P(IdleStateRefresh, ABurstIsSettledAFixedFewTimesNotAtEachStep) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    constexpr int small_burst = 4;
    constexpr int large_burst = 24;
    const std::uint64_t small = looks_for_burst("small", small_burst);
    const std::uint64_t large = looks_for_burst("large", large_burst);
    EXPECT_EQ(remote_state().size(), static_cast<std::size_t>(2 + small_burst + large_burst));

    // Each burst ends in an idle engine, whose states are settled: at least one look each.
    EXPECT_GE(small, 1u);
    EXPECT_GE(large, 1u);
    // The local side and the remote side (the platform's events of the uploads) each may find
    // the engine idle once at a burst's end; what the burst's size adds is what went per file.
    constexpr std::uint64_t looks_per_burst_at_most = 4;
    EXPECT_LE(large, looks_per_burst_at_most) << small << " looks for " << small_burst << " files, " << large
                                              << " for " << large_burst;
    EXPECT_LE(large, small + 2) << small << " looks for " << small_burst << " files, " << large << " for "
                                << large_burst;
}

TEST_P(IdleStateRefresh, WhatABurstLeftSynchronisingIsSettledOnceTheEngineIsIdle) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    // A path the file manager still shows synchronising, as an upload of a burst leaves it.
    const std::string left = task_root + "/left/behind.txt";
    local_file("left/behind.txt", "sent already");
    ASSERT_TRUE(settle());
    ASSERT_TRUE(databasemanager::instance()->addState(left, 2, 1));
    ASSERT_TRUE(shown_synchronising(left));

    looks_for_burst("burst", 12);
    EXPECT_FALSE(shown_synchronising(left)) << "the idle engine left the path synchronising";
    EXPECT_TRUE(synchronising().empty());
}

INSTANTIATE_TEST_SUITE_P(Plain, IdleStateRefresh, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
