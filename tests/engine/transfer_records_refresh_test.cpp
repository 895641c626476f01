// The transfer records of queued uploads: a few are announced ahead of their start, not one per
// file queued (each held about a kilobyte in the register, the GUI's announcements and its
// list), and the GUI's refresher takes the finished ones out of the register without going over
// the others (a copy of them all at each refresh cost, over a first synchronisation, a walk of
// the queue per refresh). Counted in the register while the running engine, with the refresher
// on its own thread as the program runs it, sends bursts of new files of two sizes to the
// emulator, each upload held a moment so that the queue stays long.

#include "startup_support.h"

#include "core/refresh_bell.h"
#include "gui/foundation/guiupdater.h"
#include "transfers/connectionspeedmanager.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace enginetest {
namespace {

class TransferRecordsRefresh : public StartupTest {
protected:
    void TearDown() override {
        updater.quit();
        EXPECT_TRUE(updater.wait(10000));
        // The refresher's last word to the bell, seen by this thread before the program's exit
        // destroys it: the wait above orders them inside Qt, where the thread sanitizer is blind.
        refresh_bell::set_listener({});
        StartupTest::TearDown();
    }

    // The records the register went over for the refresher while a burst of that many new files
    // went up.
    std::uint64_t records_walked_for_burst(const std::string& folder, int files) {
        ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
        const std::uint64_t before = speed->records_walked();
        for (int i = 0; i < files; ++i)
            local_file(folder + "/file-" + std::to_string(i) + ".txt", folder + " content " + std::to_string(i));
        EXPECT_TRUE(settle());
        return speed->records_walked() - before;
    }

    // The most records of transfers to come or under way (not finished) that the register held at
    // once while a burst of that many new files went up.
    std::size_t records_held_for_burst(const std::string& folder, int files) {
        std::atomic<bool> done{false};
        std::atomic<std::size_t> most{0};
        std::thread watch([&] {
            while (!done) {
                std::size_t held = 0;
                for (const auto& entry : ConnectionSpeedManager::instance()->get_transfers())
                    held += std::count_if(entry.second.begin(), entry.second.end(), [](const transfer_record& r) {
                        return r.state != transfer_done && r.state != transfer_ended;
                    });
                most = std::max(most.load(), held);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        for (int i = 0; i < files; ++i)
            local_file(folder + "/file-" + std::to_string(i) + ".txt", folder + " content " + std::to_string(i));
        EXPECT_TRUE(settle());
        done = true;
        watch.join();
        return most;
    }

    GuiUpdater updater;
};

TEST_P(TransferRecordsRefresh, AFewQueuedUploadsAreAnnouncedAheadWhateverTheQueueHolds) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    updater.start();
    ASSERT_EQ(emulator->control("POST", "faults", R"({"method":"PUT","path":"/api/sync/upload/.*","stall":0.01})")
                      .status / 100,
              2);

    constexpr int small_burst = 100;
    constexpr int large_burst = 300;
    const std::size_t small = records_held_for_burst("small", small_burst);
    const std::size_t large = records_held_for_burst("large", large_burst);
    EXPECT_EQ(remote_state().size(), static_cast<std::size_t>(2 + small_burst + large_burst));

    // Those announced ahead and the running ones; a record per queued file would reach the
    // burst's size.
    const std::size_t at_most = EventManager::transfers_announced_ahead + 2 * 2;
    EXPECT_GE(large, EventManager::transfers_announced_ahead / 2);
    EXPECT_LE(small, at_most) << small << " records at once for " << small_burst << " files, " << large << " for "
                              << large_burst;
    EXPECT_LE(large, at_most) << small << " records at once for " << small_burst << " files, " << large << " for "
                              << large_burst;
}

TEST_P(TransferRecordsRefresh, EachFinishedRecordIsLookedAtOnceWhateverTheQueueHolds) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    updater.start();
    ASSERT_EQ(emulator->control("POST", "faults", R"({"method":"PUT","path":"/api/sync/upload/.*","stall":0.1})")
                      .status / 100,
              2);

    constexpr int small_burst = 6;
    constexpr int large_burst = 36;
    const std::uint64_t small = records_walked_for_burst("small", small_burst);
    const std::uint64_t large = records_walked_for_burst("large", large_burst);
    EXPECT_EQ(remote_state().size(), static_cast<std::size_t>(2 + small_burst + large_burst));

    // One record per upload ends and is taken out once; a record walked again at each refresh
    // would add the length of the queue per refresh.
    EXPECT_GE(large, static_cast<std::uint64_t>(large_burst));
    EXPECT_LE(small, static_cast<std::uint64_t>(small_burst + 2)) << small << " records walked for " << small_burst
                                                                   << " files, " << large << " for " << large_burst;
    EXPECT_LE(large, static_cast<std::uint64_t>(large_burst + 2)) << small << " records walked for " << small_burst
                                                                   << " files, " << large << " for " << large_burst;
}

INSTANTIATE_TEST_SUITE_P(Emulator, TransferRecordsRefresh, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
