// What an upload costs on the transfer thread in looks at files: the state a file was sent in is
// kept as an instant, so recording it costs one status read and no time-zone look-up (glibc looks
// at the zone file's status at every local date-time it makes), and the working area is checked
// once for the upload's resume caches. Counted in the kernel while one
// transfer thread sends bursts of new files of two sizes.

#include "engine/transfer_test_support.h"
#include "support/syscall_counter.h"

#include <string>
#include <vector>

namespace enginetest {
namespace {

class UploadStatusReads : public TransferTest {
protected:
    // The looks at paths the transfer thread makes to send that many new files.
    long long looks_for_burst(const std::string& prefix, int files, std::size_t size) {
        const std::vector<pid_t> threads = kestro_test::threads_named("FileTransferThread");
        EXPECT_EQ(threads.size(), 1u);
        if (threads.size() != 1) return -1;
        kestro_test::syscall_counter looks(threads.front(), kestro_test::path_naming_calls());
        if (!looks.available()) return -1;
        std::vector<std::string> names, contents;
        for (int i = 0; i < files; ++i) {
            names.push_back(prefix + std::to_string(i) + ".txt");
            contents.push_back(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i));
        }
        upload_all(names, contents);
        EXPECT_EQ(kestro_test::threads_named("FileTransferThread"), threads) << "the uploads ran on another thread";
        return looks.count();
    }
};

TEST_P(UploadStatusReads, EachMoreUploadLooksAtItsFileAFixedFewTimes) {
    manager()->createTransferPool(1);
    // The thread, its handles and the zone's first reading exist before the count.
    upload_all({"first.txt"}, {"first"});

    // Two bursts: what a burst costs once (the queue, the folder) drops out of the difference.
    constexpr int small_burst = 4;
    constexpr int large_burst = 20;
    const long long small = looks_for_burst("small-", small_burst, 10);
    if (small < 0) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";
    const long long large = looks_for_burst("large-", large_burst, 20000);
    ASSERT_GT(small, small_burst) << "nothing counted: the count did not follow the transfer thread";
    const double per_upload = static_cast<double>(large - small) / (large_burst - small_burst);

    // One upload of a new file: the settle wait's reads, the sending's, the sent state's one
    // read, the write time the platform is told and one check of the working area that holds
    // the resume caches, 11 in all. A sent state read as a local date-time costs 3 more (its own
    // status read and two looks at the zone file); the caches' paths made twice cost one more.
    constexpr double looks_per_upload_at_most = 11.5;
    EXPECT_LE(per_upload, looks_per_upload_at_most)
        << small << " looks for " << small_burst << " files, " << large << " for " << large_burst;
}

INSTANTIATE_TEST_SUITE_P(Plain, UploadStatusReads, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
