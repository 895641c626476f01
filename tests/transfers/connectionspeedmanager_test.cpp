// The register of transfers: records and their reuse, pauses, the speed limit over a simulated
// clock, and the first-synchronisation values.
#include "transfers/connectionspeedmanager.h"

#include "api/model/tessalyexception.h"
#include "simulated_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using transfers_test::simulated_clock;
using namespace std::chrono_literals;

// Drives a ConnectionSpeedManager through whole transfers while a simulated clock stands in for
// real time, so limits lasting many seconds are checked without waiting for them. Tests start or
// queue a transfer, report bytes with update_transfer_in_progress, then look at the returned
// delay, the clock and a copy of the record. The fixture also logs the pause signals, so a test
// can tell a real change from a repeated call. Where a report has to block, it runs on a second
// thread and the test waits for the clock's sleep count to rise before acting.
class SpeedManager : public ::testing::Test {
protected:
    SpeedManager() {
        QObject::connect(&manager_, &ConnectionSpeedManager::pauseToggled,
                         [this](bool paused) { toggles_.push_back(paused); });
    }

    // The reference points into snapshot_, which the next call overwrites, so read what you need
    // before calling record() again. An unknown id fails the test and yields a static empty
    // record, so the caller never holds a dangling reference.
    const transfer_record& record(int id) {
        snapshot_ = manager_.get_transfers();
        for (const auto& [key, records] : snapshot_)
            for (const auto& r : records)
                if (r.id == id) return r;
        static const transfer_record none;
        ADD_FAILURE() << "no record " << id;
        return none;
    }

    // Must stay declared before manager_, whose initialiser uses it: members are initialised in
    // declaration order.
    std::shared_ptr<simulated_clock> clock_ = std::make_shared<simulated_clock>();
    ConnectionSpeedManager manager_{clock_};
    std::vector<bool> toggles_;
    transfer_map snapshot_;
};

TEST_F(SpeedManager, StartingReusesTheFirstPendingRecordOfThatPathAndDirection) {
    const int first = manager_.add_pending_transfer(1, "/sync/a.txt", transfer_download);
    const int second = manager_.add_pending_transfer(1, "/sync//a.txt", transfer_download);
    const int upload = manager_.add_pending_transfer(1, "/sync/a.txt", transfer_upload);
    // Of the two pending downloads the older one is taken, and its size becomes the 500 given
    // here.
    EXPECT_EQ(manager_.start_transfer(1, "/sync/a.txt", 500, transfer_download), first);
    EXPECT_EQ(record(first).state, transfer_running);
    EXPECT_EQ(record(first).size, 500u);
    EXPECT_EQ(record(second).state, transfer_pending);
    EXPECT_EQ(record(upload).state, transfer_pending);

    EXPECT_EQ(manager_.start_transfer(1, "/sync/a.txt", 1, transfer_download), second);
    const int fresh = manager_.start_transfer(1, "/sync/a.txt", 1, transfer_download);
    // The only pending record left is the upload, whose direction differs, so a new record is
    // made. Its id directly follows the upload's, which shows that reusing a record consumes no
    // id.
    EXPECT_EQ(fresh, upload + 1);
    ASSERT_EQ(manager_.get_transfers().size(), 1u);
    // Both spellings of the path share one key, which holds the two queued downloads, the upload
    // and the fresh download.
    EXPECT_EQ(manager_.get_transfers().at("/sync/a.txt").size(), 4u);
}

TEST_F(SpeedManager, RecordsEndAndAreRemovedWithTheirPathButCopiesStay) {
    const int id = manager_.start_transfer(2, "/sync/b.txt", 10, transfer_upload);
    manager_.finish_transfer(id);
    EXPECT_EQ(record(id).state, transfer_done);
    manager_.end_transfer(id);
    EXPECT_EQ(record(id).state, transfer_ended);
    const transfer_map before = manager_.get_transfers();
    // The unknown id 999 must not keep the known one from being removed.
    manager_.remove_transfers({id, 999});
    EXPECT_TRUE(manager_.get_transfers().empty());
    ASSERT_EQ(before.count("/sync/b.txt"), 1u);
    EXPECT_EQ(before.at("/sync/b.txt")[0].task, 2);
    EXPECT_EQ(manager_.update_transfer_in_progress(id, 5, true), 0);  // unknown ids are no error
    EXPECT_FALSE(manager_.is_transfer_paused(id));
}

TEST_F(SpeedManager, PausesOfAllAndOfOneTransfer) {
    const int running = manager_.start_transfer(1, "/sync/r", 10, transfer_download);
    manager_.pause_all();
    // The second call changes nothing, so it must not emit another signal.
    manager_.pause_all();
    EXPECT_EQ(toggles_, std::vector<bool>{true});
    EXPECT_TRUE(manager_.is_paused());
    EXPECT_TRUE(manager_.is_transfer_paused(running));
    const int late = manager_.start_transfer(1, "/sync/late", 10, transfer_download);
    EXPECT_EQ(record(late).state, transfer_paused);

    // Resuming one transfer during a pause of all ends that pause.
    manager_.resume_transfer(late);
    EXPECT_EQ(toggles_, (std::vector<bool>{true, false}));
    EXPECT_FALSE(manager_.is_paused());
    // Ending the pause of all through another transfer leaves this one paused; it needs its own
    // resume or resume_all.
    EXPECT_TRUE(manager_.is_transfer_paused(running));
    manager_.resume_all();
    // No pause of all was in force any more, so resume_all frees the transfer without a third
    // signal.
    EXPECT_EQ(toggles_.size(), 2u);
    EXPECT_FALSE(manager_.is_transfer_paused(running));

    manager_.pause_transfer(running);
    EXPECT_TRUE(manager_.is_transfer_paused(running));
    manager_.resume_all();
    EXPECT_FALSE(manager_.is_transfer_paused(running));
}

TEST_F(SpeedManager, ABlockingReportWaitsForTheResumeAndCountsOnce) {
    const int id = manager_.start_transfer(1, "/sync/p", 100, transfer_download);
    manager_.pause_all();
    // The async policy forces a real thread. A deferred call would not run before get(), and the
    // loop below would spin forever.
    auto report =
        std::async(std::launch::async, [&] { return manager_.update_transfer_in_progress(id, 40, true); });
    while (clock_->sleeps() < 3) std::this_thread::yield();  // it is waiting
    EXPECT_EQ(report.wait_for(0s), std::future_status::timeout);
    // Nothing is counted while the report waits; the 40 bytes appear once after the resume,
    // however many times it slept.
    EXPECT_EQ(record(id).transferred, 0u);
    manager_.resume_all();
    EXPECT_EQ(report.get(), 500);
    EXPECT_EQ(record(id).transferred, 40u);
}

TEST_F(SpeedManager, APausedTransferWaitsUntilItIsResumedOrGone) {
    const int id = manager_.start_transfer(1, "/sync/q", 100, transfer_upload);
    manager_.pause_transfer(id);
    auto report =
        std::async(std::launch::async, [&] { return manager_.update_transfer_in_progress(id, 7, true); });
    while (clock_->sleeps() < 2) std::this_thread::yield();
    EXPECT_EQ(report.wait_for(0s), std::future_status::timeout);
    // Removing the record also has to end the wait, or the reporting thread would hang; it then
    // gets 0, as for an unknown id.
    manager_.remove_transfers({id});
    EXPECT_EQ(report.get(), 0);
}

TEST_F(SpeedManager, ANonBlockingReportDuringAPauseCountsAndThrows) {
    const int id = manager_.start_transfer(1, "/sync/n", 100, transfer_download);
    manager_.pause_all();
    try {
        manager_.update_transfer_in_progress(id, 30, false);
        FAIL() << "no exception";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(e.code(), 14);
        EXPECT_EQ(e.message(), "");
    }
    // The bytes are already counted when the exception leaves, unlike a blocking report, which
    // counts after the resume. A caller that reported them again would count them twice.
    EXPECT_EQ(record(id).transferred, 30u);
}

TEST_F(SpeedManager, AMillionBytesASecondHoldsOverASimulatedTransfer) {
    manager_.set_max_download_speed(1000000);
    const int id = manager_.start_transfer(1, "/sync/big", 10000000, transfer_download);
    constexpr std::uint64_t chunk = 50000;
    std::uint64_t moved = 0;
    // The transfer itself takes no time: only the throttle's sleeps move the clock.
    while (clock_->seconds() < 3.0) {
        EXPECT_EQ(manager_.update_transfer_in_progress(id, chunk, true), 0);
        moved += chunk;
        // The first second's allowance may pass at once, hence the floor of 1.0, and one chunk may
        // overshoot. At 0.5 s the bound is 1,050,000 bytes, at 2 s it is 2,050,000.
        EXPECT_LE(moved, 1000000 * std::max(1.0, clock_->seconds()) + chunk) << clock_->seconds();
    }
    // The lower bound catches a throttle that sleeps too long, which the checks in the loop would
    // let through.
    EXPECT_GE(moved, 2900000u);
    EXPECT_LE(moved, 3000000u + chunk);
    EXPECT_EQ(record(id).transferred, moved);

    // Three seconds after the window began a new one starts at once.
    const int sleeps = clock_->sleeps();
    clock_->advance(1000ms);
    EXPECT_EQ(manager_.update_transfer_in_progress(id, chunk, true), 0);
    EXPECT_EQ(clock_->sleeps(), sleeps);

    // Uploads have their own limit; without one the reporter comes back every 500 ms.
    const int upload = manager_.start_transfer(1, "/sync/up", 10, transfer_upload);
    EXPECT_EQ(manager_.update_transfer_in_progress(upload, 5000000, true), 500);
    manager_.set_max_download_speed(0);
    EXPECT_EQ(manager_.update_transfer_in_progress(id, chunk, true), 500);
    manager_.set_max_upload_speed(-5);  // never reachable: no limit rather than no transfer
    EXPECT_EQ(manager_.update_transfer_in_progress(upload, 5000000, true), 500);
}

// A download reports what curl read in one go, a megabyte and more at a time: every byte of
// every report counts, whenever the limit was set and however the reports fall.
TEST_F(SpeedManager, EveryByteOfLargeReportsKeepsToTheLimit) {
    // In bytes per second, 102,400. The size is 3,072,000 bytes, so after the first 102,400 the
    // remaining 2,969,600 need 29 seconds.
    constexpr double limit = 100 * 1024;
    constexpr std::uint64_t size = 3000 * 1024;
    const struct {
        const char* what;
        std::chrono::milliseconds limit_set_before;
        std::uint64_t report;
    } cases[] = {
        {"reports of 1.6 MB, limit just set", 0ms, 1654784},
        {"reports of 1.6 MB, limit set 2.9 s before", 2900ms, 1654784},
        {"reports of 1.6 MB, limit set long before", 600000ms, 1654784},
        {"reports of 16 KiB, limit set 2.9 s before", 2900ms, 16384},
        {"one report of everything", 2900ms, size},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Switching the limit off and on makes it newly set in each round, so the advance below is
        // the time since it was set.
        manager_.set_max_download_speed(0);
        manager_.set_max_download_speed(limit);
        clock_->advance(c.limit_set_before);
        const int id = manager_.start_transfer(1, "/sync/big-" + std::to_string(++round), size, transfer_download);
        const double start = clock_->seconds();
        for (std::uint64_t moved = 0; moved < size;) {
            // The last report is cut to what remains: 1,654,784 bytes are followed by 1,417,216,
            // and reports of 16,384 end with one of 8,192.
            const std::uint64_t bytes = std::min(c.report, size - moved);
            EXPECT_EQ(manager_.update_transfer_in_progress(id, bytes, true), 0);
            moved += bytes;
        }
        // One second of the limit passes at once, the rest at its pace: 3 MB at 100 KB/s take
        // 29 seconds at least.
        EXPECT_GE(clock_->seconds() - start, 29.0);
        EXPECT_LE(clock_->seconds() - start, 31.0);
        manager_.finish_transfer(id);
    }
}

// A limit removed while a report waits for it frees the report at once.
TEST_F(SpeedManager, RemovingTheLimitFreesAWaitingReport) {
    manager_.set_max_upload_speed(1000);
    const int id = manager_.start_transfer(1, "/sync/up", 10000000, transfer_upload);
    auto waiting = std::async(std::launch::async, [&] { return manager_.update_transfer_in_progress(id, 10000000, true); });
    while (clock_->sleeps() < 3) std::this_thread::yield();
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    manager_.set_max_upload_speed(0);
    EXPECT_EQ(waiting.get(), 0);
    // At 1,000 bytes a second the whole report would need about 9,999 simulated seconds, so a low
    // clock proves the wait was cut short.
    EXPECT_LT(clock_->seconds(), 100.0);
}

TEST_F(SpeedManager, SpeedSamplesArePerSecondOfActivity) {
    const int id = manager_.start_transfer(1, "/sync/s", 100, transfer_download);
    manager_.update_transfer_in_progress(id, 1000, true);
    clock_->advance(2000ms);
    manager_.update_transfer_in_progress(id, 3000, true);
    const transfer_record& r = record(id);
    EXPECT_EQ(r.sample_position, 1u);
    // Both reports fall into one sample: 1,000 + 3,000 bytes over 2 seconds give 2,000 a second.
    EXPECT_DOUBLE_EQ(r.speed_samples[0], 2000.0);
    EXPECT_EQ(r.bytes_since_sample, 0u);
    // Four more one-second samples move the position from 1 past the fifth slot and back to 0, and
    // that wrap clears first_round.
    for (int i = 0; i < 4; ++i) {
        clock_->advance(1000ms);
        manager_.update_transfer_in_progress(id, 10, true);
    }
    EXPECT_EQ(record(id).sample_position, 0u);
    EXPECT_FALSE(record(id).first_round);
}

TEST_F(SpeedManager, FirstSynchronisationValues) {
    int progressed = 0;
    QObject::connect(&manager_, &ConnectionSpeedManager::initProgressed, [&] { ++progressed; });
    manager_.set_init_stage2_running(true);
    manager_.set_init_stage3_running(true);
    EXPECT_TRUE(manager_.is_init_stage2_running());
    EXPECT_TRUE(manager_.is_init_stage3_running());
    EXPECT_EQ(progressed, 2);
    manager_.set_generating_events(true);
    EXPECT_TRUE(manager_.is_generating_events());
    // An arbitrary starting value shows that a false return leaves the caller's variable
    // untouched.
    double seconds = 12.5;
    EXPECT_FALSE(manager_.get_remaining_time(seconds));
    EXPECT_EQ(seconds, 12.5);
    EXPECT_FALSE(manager_.is_counting());
}

}  // namespace
