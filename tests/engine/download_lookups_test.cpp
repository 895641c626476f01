// What a download asks of the file system: every path it opens, looks at or resolves is paid once
// per file of a first synchronisation, on the transfer thread. Counted there, in the kernel, while
// the thread brings a burst of new files into a task whose root is held as a running task holds
// it.

#include "api/support/block_support.h"
#include "engine/transfer_test_support.h"
#include "filesystem/folder_lock_registry.h"
#include "support/syscall_counter.h"

#include <chrono>

namespace enginetest {
namespace {

class DownloadLookups : public TransferTest {
protected:
    // Queues the files and waits until each is in place and every transfer has ended.
    void download(const std::vector<std::string>& names, const std::vector<std::string>& contents) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto file = remote_file(names[i], contents[i]);
            ASSERT_TRUE(file);
            manager()->queueDownload(download_event(*file), false);
        }
        ASSERT_TRUE(api_test::pump_while_not([&] {
            if (!transfers_idle()) return false;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (!holds(names[i], contents[i])) return false;
            return true;
        }));
    }
};

// Path calls (opens, status looks, link and attribute reads) per download of a new small file,
// the file's row included. The download looked at the same folders several times over: each
// rights guard of the move three times, and resolved the temporary file's path one leading part
// at a time for the held-folder check; then it made the downloads folder twice (for the space
// check and for the temporary file) and read back the size of content it had just checked, 36
// calls; it now makes 33.
constexpr long long path_calls_per_download = 34;

TEST_P(DownloadLookups, ADownloadOfANewFileNamesFewPathsToTheSystem) {
    folder_lock root_lock(root_path);
    ASSERT_TRUE(root_lock.open());
    manager()->createTransferPool(1);
    // The thread, its connection and its statements exist before the count.
    download({"first.bin"}, {api_test::random_content(3000, 1)});
    const std::vector<pid_t> threads = kestro_test::threads_named("FileTransferThread");
    ASSERT_EQ(threads.size(), 1u);
    kestro_test::syscall_counter calls(threads.front(), kestro_test::path_naming_calls());
    if (!calls.available()) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";

    constexpr int files = 6;
    std::vector<std::string> names, contents;
    for (int i = 0; i < files; ++i) {
        names.push_back("burst" + std::to_string(i) + ".bin");
        contents.push_back(api_test::random_content(2000 + 700 * i, 10 + i));
    }
    download(names, contents);
    const long long counted = calls.count();
    ASSERT_EQ(kestro_test::threads_named("FileTransferThread"), threads) << "the downloads ran on another thread";
    ASSERT_GT(counted, 0) << "nothing counted: the count did not follow the transfer thread";
    EXPECT_LE(counted, path_calls_per_download * files) << counted / files << " path calls per download";
}

INSTANTIATE_TEST_SUITE_P(Plain, DownloadLookups, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
