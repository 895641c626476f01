// The memory a burst of uploads leaves behind once the running engine is idle again: what its
// threads freed goes back to the system instead of staying resident in their malloc arenas.

#include "startup_support.h"

#include <malloc.h>

#include <fstream>
#include <random>

namespace enginetest {
namespace {

// Files of 20-100 KiB, as a folder of documents and pictures moved in at once.
constexpr int burst_files = 1200;
// Free heap the idle engine may still keep resident: only what the test's own thread frees after
// the engine's release; without the release this burst left 0.6-0.8 MiB.
constexpr double left_free_mib_bound = 0.25;

double rss_anonymous_mib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "RssAnon:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Resident heap memory that is free: what giving every free page back to the system takes away.
double freed_yet_resident_mib() {
    const double resident = rss_anonymous_mib();
    malloc_trim(0);
    return resident - rss_anonymous_mib();
}

std::string burst_content(std::mt19937& random, int index) {
    std::uniform_int_distribution<int> size(20 * 1024, 100 * 1024);
    std::string content(static_cast<std::size_t>(size(random)), '\0');
    for (char& c : content) c = static_cast<char>('a' + random() % 26);
    return "file " + std::to_string(index) + "\n" + content;
}

class IdleMemory : public StartupTest {};

TEST_P(IdleMemory, ABurstOfUploadsLeavesNoFreedHeapResident) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    std::mt19937 random(65);
    for (int i = 0; i < burst_files; ++i)
        local_file("burst/" + std::to_string(i / 100) + "/file-" + std::to_string(i) + ".bin", burst_content(random, i));
    ASSERT_TRUE(settle(300000));
    // The counts the engine keeps once a second fall to nothing after the last upload.
    EventManager* manager = EventManager::instance();
    const auto counted_idle = std::chrono::steady_clock::now();
    ASSERT_TRUE(api_test::pump_while_not(
        [&] {
            return manager->pendingEventCount() == 0 && manager->runningEventCount() == 0 &&
                   std::chrono::steady_clock::now() - counted_idle > std::chrono::milliseconds(1500);
        },
        30000));
    const double left_free = freed_yet_resident_mib();

    // Every file is on the platform: the burst was real work, not an engine that did nothing.
    const std::map<std::string, std::string> remote = remote_state();
    EXPECT_EQ(std::count_if(remote.begin(), remote.end(), [](const auto& entry) { return !entry.second.empty(); }),
              burst_files);
    EXPECT_LT(left_free, left_free_mib_bound);
}

INSTANTIATE_TEST_SUITE_P(Emulator, IdleMemory, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
