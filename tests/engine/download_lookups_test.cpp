// What a download asks of the file system: every path it opens, looks at or resolves is paid once
// per file of a first synchronisation, on the transfer thread. Counted there, in the kernel, while
// the thread brings a burst of new files into a task whose root is held as a running task holds
// it.

#include "api/support/block_support.h"
#include "engine/own_change_list.h"
#include "engine/transfer_test_support.h"
#include "filesystem/folder_lock_registry.h"
#include "platform/private_folder.h"
#include "support/files.h"
#include "support/syscall_counter.h"

#include <chrono>
#include <memory>

namespace enginetest {
namespace {

class DownloadLookups : public TransferTest {
protected:
    // Queues the files and waits until each is in place and every transfer has ended.
    // All are on the platform before the first is queued: queued back to back, they come to the
    // transfer thread while it is still busy with the first, as one run.
    void download(const std::vector<std::string>& names, const std::vector<std::string>& contents) {
        std::vector<std::unique_ptr<FileInfo>> files;
        for (std::size_t i = 0; i < names.size(); ++i) {
            files.push_back(remote_file(names[i], contents[i]));
            ASSERT_TRUE(files.back());
        }
        for (const auto& file : files) manager()->queueDownload(download_event(*file), false);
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
// calls; then 33, with a status look before each folder's list was read and the umask read
// from the process's status at each file; then 30 after a run's first file, with the temporary
// file's path resolved for the held-folder check of the move; a regular file holds no folder, and
// it now makes 28.
constexpr long long path_calls_per_download = 29;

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

// Each download gives its file the user's usual mode, which the umask decides: a run of downloads
// reads the umask about once a second instead of once per file, and a run that starts after the
// umask changed gives the new mode.
TEST_P(DownloadLookups, ARunOfDownloadsReadsTheUmaskOnceAndTheNextRunSeesItsChange) {
    manager()->createTransferPool(1);
    download({"first.bin"}, {api_test::random_content(3000, 1)});
    std::vector<std::string> names, contents;
    for (int i = 0; i < 8; ++i) {
        names.push_back("run" + std::to_string(i) + ".bin");
        contents.push_back(api_test::random_content(1500 + 400 * i, 30 + i));
    }
    {
        const kestro_test::umask_scope umask(027);
        const int reads_before = plat::umask_reads();
        const auto start = std::chrono::steady_clock::now();
        download(names, contents);
        const int reads = plat::umask_reads() - reads_before;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(reads, 1);
        // One run, or two should the thread have ended its run between two files.
        EXPECT_LE(reads, 2 + seconds.count()) << reads << " umask reads for " << names.size() << " downloads";
        for (const std::string& name : names) EXPECT_EQ(kestro_test::mode_of(root_path + "/" + name), 0640u) << name;
    }
    const kestro_test::umask_scope umask(077);
    download({"after.bin"}, {api_test::random_content(2500, 60)});
    EXPECT_EQ(kestro_test::mode_of(root_path + "/after.bin"), 0600u) << "the umask changed between two runs";
}

// A first synchronisation keeps many of the client's own changes waiting for their reports. A
// download announces its file when it starts and again before the move: the second announcement
// and the watcher's report find the first among the newest, instead of comparing every change that
// still waits. Each report is still taken once: a second report of the same file is the user's.
TEST_P(DownloadLookups, ADownloadFindsItsOwnAnnouncementAmongTheNewestOnly) {
    manager()->createTransferPool(1);
    download({"first.bin"}, {api_test::random_content(3000, 1)});
    // Reports of a burst still to come, all at paths of the task.
    constexpr int waiting = 3000;
    for (int i = 0; i < waiting; ++i) {
        LocalEventEntity change;
        change.setTaskId(1);
        change.setPath(root_path + "/burst/f-" + std::to_string(i) + ".bin");
        change.setType(LocalElementCreated);
        manager()->addIgnoredLocalChange(change);
    }
    constexpr int files = 6;
    std::vector<std::string> names, contents;
    for (int i = 0; i < files; ++i) {
        names.push_back("run" + std::to_string(i) + ".bin");
        contents.push_back(api_test::random_content(1800 + 500 * i, 70 + i));
    }
    const long long before = own_change_lookups();
    download(names, contents);
    for (const std::string& name : names) {
        auto report = SharedLocalEvent::create();
        report->setTaskId(1);
        report->setPath(root_path + "/" + name);
        report->setType(LocalElementCreated);
        report->isFile = true;
        EXPECT_TRUE(manager()->matchIgnoredLocalChange(report)) << name << ": the download's own report went on";
        EXPECT_FALSE(manager()->matchIgnoredLocalChange(report)) << name << ": a second report was taken as ours";
    }
    const long long compared = own_change_lookups() - before;
    // Per file: its announcements and its report, among the few made since its first one.
    constexpr long long compared_per_download = 12;
    EXPECT_LE(compared, compared_per_download * files) << compared / files << " own changes compared per download";
    EXPECT_GE(manager()->ignoredLocalChangesCopy().size(), waiting) << "the waiting changes were dropped";
}

// A new version of a file both trees know rewrites the file's two rows in one commit. The rows
// stay under their ids in their folders: the commit carries the two rows' pages, not also the
// pages of the indexes on the id and the folder, each journalled first and then written.
TEST_P(DownloadLookups, ANewVersionOfAKnownFileRewritesItsRowsAlone) {
    manager()->createTransferPool(1);
    constexpr int files = 6;
    std::vector<std::string> names, first, second;
    for (int i = 0; i < files; ++i) {
        names.push_back("known" + std::to_string(i) + ".bin");
        first.push_back(api_test::random_content(2200 + 300 * i, 90 + i));
        second.push_back(api_test::random_content(2600 + 300 * i, 110 + i));
    }
    download(names, first);
    const std::vector<pid_t> threads = kestro_test::threads_named("FileTransferThread");
    ASSERT_EQ(threads.size(), 1u);
    kestro_test::syscall_counter writes(threads.front(), {SYS_pwrite64});
    if (!writes.available()) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";
    download(names, second);
    const long long counted = writes.count();
    ASSERT_EQ(kestro_test::threads_named("FileTransferThread"), threads) << "the downloads ran on another thread";
    ASSERT_GT(counted, 0) << "nothing counted: the count did not follow the transfer thread";
    // The journal's header, then for each page its number, its content and its sum in the journal
    // and its content in the file: the first page of the file and the two rows' pages.
    constexpr long long writes_per_download = 2 + 3 * 3 + 3;
    EXPECT_LE(counted, writes_per_download * files) << counted / files << " page writes per download";
    // Each row holds the new content, once, and is found by the file's id and folder.
    for (int i = 0; i < files; ++i) {
        const auto node = registry().file_by_path(1, root_path + "/" + names[i], local_tree_index);
        ASSERT_TRUE(node) << names[i];
        for (const std::string table : {"LocalFiles", "RemoteFiles"}) {
            EXPECT_EQ(cache_value("SELECT count(*) FROM " + table + " WHERE task_id = 1 AND id = " +
                                  std::to_string(node->id) + " AND parent_id = " + std::to_string(node->parent_id) +
                                  " AND hash = '" + md5_text(second[i]) + "'"),
                      "1")
                << table << " " << names[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plain, DownloadLookups, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
