// The synchronisation bits of a new file's folder, which the event filter asks by the folder's
// path for every local event, are read from the cache file a few times per burst, not per file:
// the answer is kept until a folder or rights row changes. Counted on the local event thread
// while the running engine sends bursts of new files of two sizes to the emulator.

#include "startup_support.h"

#include "database/folderscache.h"
#include "database/sqldb.h"

#include <string>

namespace enginetest {
namespace {

// Qt names the local event thread after its class.
const char* const local_event_thread = "batch_thread";

class LocalSyncTypeReads : public StartupTest {
protected:
    // The reads by path of a folder's bits that the local event thread made during a burst of
    // that many new files in a new folder.
    std::uint64_t reads_for_burst(const std::string& folder, int files) {
        return statement_runs_for_burst(folderscache::folder_sync_type_at_text(), "folderscache.db",
                                        local_event_thread, folder, files);
    }
};

TEST_P(LocalSyncTypeReads, ABurstInOneFolderReadsItsBitsAFewTimesInAll) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    constexpr int small_burst = 4;
    constexpr int large_burst = 24;
    const std::uint64_t small = reads_for_burst("small", small_burst);
    const std::uint64_t large = reads_for_burst("large", large_burst);
    EXPECT_EQ(remote_state().size(), static_cast<std::size_t>(2 + small_burst + large_burst));

    // A new folder changes the folder rows: its files' bits are read again at least once.
    EXPECT_GE(small, 1u);
    EXPECT_GE(large, 1u);
    // The folder's own row, its rights and the uploads' folder rows each change the answer a few
    // times per burst; what the burst's size adds would be a read per file.
    constexpr std::uint64_t reads_per_burst_at_most = 8;
    EXPECT_LE(large, reads_per_burst_at_most) << small << " reads for " << small_burst << " files, " << large
                                              << " for " << large_burst;
    EXPECT_LE(large, small + 4) << small << " reads for " << small_burst << " files, " << large << " for "
                                << large_burst;
}

INSTANTIATE_TEST_SUITE_P(Emulator, LocalSyncTypeReads, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
