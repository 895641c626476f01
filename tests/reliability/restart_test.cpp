// A device whose program starts again by itself is still that device: the run follows the new
// process, counts it as running and stops it at the end, and leaves nothing running behind.

#include "reliability/client_process.h"
#include "reliability/run.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

using namespace reliability;

// Deleting the only file while the device starts is a mass deletion nobody can confirm
// offscreen: the program keeps the file and starts again by itself.
TEST(ReliabilityRestart, AProgramThatRestartsItselfIsFollowedAndStopped) {
    run_options options;
    options.replay = read_journal("P\tfile\thello.txt\t\t1\t1595\t0\t\n"
                                  "-\tpause\t\t\t0\t0\t8000\t\n"
                                  "B\tkill\t\t\t0\t0\t100\t\n"
                                  "B\tdelete\thello.txt\t\t2\t0\t0\t\n");
    ASSERT_EQ(options.replay.size(), 4u);
    const run_result result = run_once(options);
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.figures.restarts, 1);
    EXPECT_EQ(programs_running_under(kestro_test::sandbox_root()), std::vector<long>{});
}

}  // namespace
