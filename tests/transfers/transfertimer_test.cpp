// Transfer timers: registration, the pace of reports to the speed manager, pauses, and the
// locked variant that waits out a pause.
#include "transfers/transfertimer.h"

#include "api/model/tessalyexception.h"
#include "simulated_clock.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/transferbroadcast.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <future>

namespace {

using transfers_test::simulated_clock;
using namespace std::chrono_literals;

// Each test drives real timers against a speed manager that runs on simulated time, so the
// half-second report pace is crossed by advancing the clock and not by waiting. What the manager
// has heard is read back from its transfer records, separately from what the broadcast shows.
class TransferTimer : public ::testing::Test {
protected:
    // Searches the records of every path, since an id alone does not tell the path. An unknown id
    // also gives 0, so a 0 does not prove that the transfer is registered.
    std::uint64_t transferred(int id) {
        for (const auto& [key, records] : speeds_.get_transfers())
            for (const auto& r : records)
                if (r.id == id) return r.transferred;
        return 0;
    }

    // Must stay declared before speeds_, whose initializer uses it: members are built in
    // declaration order.
    std::shared_ptr<simulated_clock> clock_ = std::make_shared<simulated_clock>();
    ConnectionSpeedManager speeds_{clock_};
    TransferBroadcast broadcast_;
};

// The id is 0 until start(), which takes over the pending record and its id and fills in the size
// given to the timer.
TEST_F(TransferTimer, StartRegistersTheTransferReusingItsPendingRecord) {
    const int pending = speeds_.add_pending_transfer(3, "/sync/f", transfer_upload);
    transfertimer timer(3, "/sync/f", 1000, transfer_upload, speeds_, broadcast_);
    EXPECT_EQ(timer.transfer_id(), 0);
    timer.start();
    EXPECT_EQ(timer.transfer_id(), pending);
    EXPECT_EQ(speeds_.get_transfers().at("/sync/f")[0].size, 1000u);
}

TEST_F(TransferTimer, WithoutALimitTheManagerHearsAtMostEveryHalfSecond) {
    transfertimer timer(1, "/sync/g", 1000, transfer_download, speeds_, broadcast_);
    timer.start();
    timer.add_progress(10, true);  // the first report always goes through
    EXPECT_EQ(transferred(timer.transfer_id()), 10u);
    // These 20 and 30 bytes fall within the half second after the first report, so the timer keeps
    // them. The report of 0 bytes after the advance carries them along: 10 + 20 + 30 = 60. That
    // report starts a new half second, which holds back the next 5.
    timer.add_progress(20, true);
    timer.add_progress(30, true);
    EXPECT_EQ(transferred(timer.transfer_id()), 10u);
    clock_->advance(500ms);
    timer.add_progress(0, true);  // due: the kept bytes go with it
    EXPECT_EQ(transferred(timer.transfer_id()), 60u);
    timer.add_progress(5, true);
    EXPECT_EQ(transferred(timer.transfer_id()), 60u);
}

TEST_F(TransferTimer, WithALimitEveryChunkIsReported) {
    // Having a limit at all is what changes the pace: the test never advances the clock, yet all 5
    // * 7 = 35 bytes arrive.
    speeds_.set_max_download_speed(1e12);
    transfertimer timer(1, "/sync/h", 1000, transfer_download, speeds_, broadcast_);
    timer.start();
    for (int i = 0; i < 5; ++i) timer.add_progress(7, true);
    EXPECT_EQ(transferred(timer.transfer_id()), 35u);
}

// A limit set or removed while the transfer runs reaches it with its next chunk, not half a
// second later.
TEST_F(TransferTimer, ALimitChangedWhileRunningReachesTheNextChunk) {
    transfertimer timer(1, "/sync/running", 1000, transfer_upload, speeds_, broadcast_);
    timer.start();
    timer.add_progress(10, true);
    timer.add_progress(20, true);  // within the half second: kept
    EXPECT_EQ(transferred(timer.transfer_id()), 10u);
    // The next chunk takes the kept bytes with it: 10 + 20 + 1 = 31. With the limit in place the
    // three chunks of 5 pass one by one, giving 46.
    speeds_.set_max_upload_speed(1e12);
    timer.add_progress(1, true);
    EXPECT_EQ(transferred(timer.transfer_id()), 31u);
    for (int i = 0; i < 3; ++i) timer.add_progress(5, true);
    EXPECT_EQ(transferred(timer.transfer_id()), 46u);
    // A limit of 0 means unlimited. The first chunk after the change is still reported, 46 + 4 =
    // 50, and only the one after it is kept.
    speeds_.set_max_upload_speed(0);
    timer.add_progress(4, true);
    EXPECT_EQ(transferred(timer.transfer_id()), 50u);
    timer.add_progress(2, true);  // unlimited again: the half-second pace
    EXPECT_EQ(transferred(timer.transfer_id()), 50u);
}

TEST_F(TransferTimer, ProgressReachesTheBroadcastAtOnce) {
    std::vector<qulonglong> updates;
    QObject::connect(&broadcast_, &TransferBroadcast::transferUpdated,
                     [&](const QString&, qulonglong sent) { updates.push_back(sent); });
    // The broadcast must know the path before the timer reports, because it ignores bytes for a
    // path that was not announced.
    broadcast_.transfer_download("/sync/i");
    broadcast_.set_size("/sync/i", 100);
    transfertimer timer(1, "/sync/i", 100, transfer_download, speeds_, broadcast_);
    timer.start();
    timer.add_progress(10, true);
    timer.add_progress(10, true);  // not yet due for the manager, but shown
    // Updates are batched, so 10 and 20 may come as two signals or as 20 alone; the loop therefore
    // waits for the last value and not for a count.
    while (updates.empty() || updates.back() != 20)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(transferred(timer.transfer_id()), 10u);
}

TEST_F(TransferTimer, PausesReachTheTimer) {
    transfertimer timer(1, "/sync/j", 100, transfer_download, speeds_, broadcast_);
    timer.start();
    EXPECT_FALSE(timer.is_paused());
    speeds_.pause_transfer(timer.transfer_id());
    EXPECT_TRUE(timer.is_paused());
    // The single pause is lifted first, so the next check can only be true because of pause_all().
    speeds_.resume_transfer(timer.transfer_id());
    speeds_.pause_all();
    EXPECT_TRUE(timer.is_paused());
    // With false as second argument a report during a pause throws instead of waiting.
    EXPECT_THROW(timer.add_progress(5, false), tessalyexception);
}

TEST_F(TransferTimer, TheSafeTimerHoldsABlockingReportUntilTheResume) {
    safe_transfer_timer timer(1, "/sync/k", 100, transfer_download, speeds_, broadcast_);
    timer.start();
    // Uses up the first report, which always goes through, so that the later one depends on the
    // clock.
    timer.add_progress(1, true);
    clock_->advance(500ms);  // the next report is due
    speeds_.pause_all();
    // Runs on its own thread because the call does not return before resume_all(). The sleeps
    // counted by the clock show that it has reached its waiting loop before the checks below.
    auto report = std::async(std::launch::async, [&] { timer.add_progress(50, true); });
    while (clock_->sleeps() < 3) std::this_thread::yield();
    EXPECT_EQ(report.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(transferred(timer.transfer_id()), 1u);
    speeds_.resume_all();
    // get() joins the report and would rethrow an exception from it. The total of 1 + 50 = 51 then
    // shows that the held bytes were counted exactly once.
    report.get();
    EXPECT_EQ(transferred(timer.transfer_id()), 51u);
    timer.finish();
}

// Waiting out a pause applies to blocking reports only; with false the locked variant throws like
// the plain timer, and the pause stays in force.
TEST_F(TransferTimer, TheSafeTimerPassesANonBlockingPauseToItsCaller) {
    safe_transfer_timer timer(1, "/sync/l", 100, transfer_download, speeds_, broadcast_);
    timer.start();
    speeds_.pause_all();
    EXPECT_THROW(timer.add_progress(5, false), tessalyexception);
    EXPECT_TRUE(timer.is_paused());
}

}  // namespace
