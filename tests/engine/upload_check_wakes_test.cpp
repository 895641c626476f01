// The threads that check the next uploads ahead sleep until there is a check to make: the event
// manager's thread tells them about the queue's head several times per upload, and each time
// used to wake both of them, mostly for nothing. Counted in the kernel (their switches) while the
// running engine sends a burst of new files to the emulator.

#include "startup_support.h"

#include "engine/upload_check_ahead.h"
#include "support/syscall_counter.h"

#include <fstream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

// How often the threads of the pool gave the processor up: once per wait that ended, whether a
// check woke them or not.
long pool_sleeps() {
    long total = 0;
    for (pid_t thread : kestro_test::threads_named("UploadChecks")) {
        std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
        const std::string key = "voluntary_ctxt_switches:";
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, key.size(), key) == 0) total += std::stol(line.substr(key.size()));
    }
    return total;
}

class UploadCheckWakes : public StartupTest {
protected:
    void burst(const std::string& folder, int files) {
        // Of one size, large enough that the uploads before take a while and the checks go ahead.
        for (int i = 0; i < files; ++i)
            local_file(folder + "/file-" + std::to_string(i) + ".bin",
                       std::string(64 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
        ASSERT_TRUE(settle());
    }
};

TEST_P(UploadCheckWakes, ThePoolWakesForTheChecksItMakesNotForEveryLookAtTheQueue) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    // The pool's threads start with the first checks.
    burst("first", 8);
    ASSERT_FALSE(kestro_test::threads_named("UploadChecks").empty()) << "no check was made ahead";
    const upload_check_ahead* checks = EventManager::instance()->uploadChecksAhead();
    ASSERT_NE(checks, nullptr);

    // Each upload held a while at the platform: the queue stays long and its next files are
    // checked ahead, as in a large burst.
    ASSERT_EQ(emulator->control("POST", "faults", R"({"method":"PUT","path":"/api/sync/upload/.*","stall":0.1})")
                      .status / 100,
              2);
    constexpr int files = 40;
    const long sleeps_before = pool_sleeps();
    const int asked_before = checks->asked();
    burst("burst", files);
    const long sleeps = pool_sleeps() - sleeps_before;
    const int asked = checks->asked() - asked_before;
    emulator->control("DELETE", "faults");
    ASSERT_GT(asked, files / 2) << "too few checks were made ahead to count";

    // A check: the wake that hands it over, the waits of its request for the platform's answer
    // and, at most, one for the pool's lock. The manager's looks at the queue (three or so per
    // upload) added a wake of each sleeping thread each.
    constexpr double sleeps_per_check_at_most = 4.0;
    EXPECT_LE(static_cast<double>(sleeps) / asked, sleeps_per_check_at_most)
        << sleeps << " sleeps of the pool for " << asked << " checks of " << files << " uploads";
    EXPECT_EQ(remote_state().size(), static_cast<std::size_t>(2 + 8 + files));
}

INSTANTIATE_TEST_SUITE_P(Plain, UploadCheckWakes, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
