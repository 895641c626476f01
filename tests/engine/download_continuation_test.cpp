// A transfer thread whose download succeeded goes on with the next queued download by itself:
// the files of a burst come down while the event manager's thread is busy elsewhere. The next
// download still runs every check a download handed out by that thread runs (a local file of
// its path is set aside, not written over), and a waiting upload still goes first.

#include "api/support/block_support.h"
#include "engine/transfer_test_support.h"

#include <QFileInfo>

#include <chrono>
#include <thread>

namespace enginetest {
namespace {

class DownloadContinuation : public TransferTest {
protected:
    // The files of the root whose name is the stem followed by the conflict word.
    std::vector<std::string> conflict_copies(const std::string& name) {
        const std::string stem = QFileInfo(QString::fromStdString(name)).completeBaseName().toStdString();
        const QString prefix =
            QString::fromStdString(stem + " " + translations::instance()->tr("TL_CONFLICT"));
        std::vector<std::string> copies;
        for (const QString& entry : QDir(QString::fromStdString(root_path)).entryList(QDir::Files))
            if (entry.startsWith(prefix)) copies.push_back(root_path + "/" + entry.toStdString());
        return copies;
    }

    void stall_download(std::int64_t file_id, double seconds) {
        api_test::add_fault(*emulator, R"({"path":"/api/file/)" + std::to_string(file_id) +
                                           R"(/download","stall":)" + std::to_string(seconds) +
                                           R"(,"times":1})");
    }

    static const api_test::timed_request* find(const std::vector<api_test::timed_request>& log,
                                               const std::string& method, const std::string& prefix) {
        for (const api_test::timed_request& r : log)
            if (r.method == method && r.target.rfind(prefix, 0) == 0) return &r;
        return nullptr;
    }
};

// One transfer thread, six downloads queued, and the event manager's thread held away: every file
// lands all the same, and once that thread runs again each download is seen ended.
TEST_P(DownloadContinuation, TheDownloadsOfABurstLandWhileTheEventManagersThreadIsAway) {
    manager()->createTransferPool(1);
    std::vector<std::string> names, contents;
    QList<SharedRemoteEvent> events;
    for (int i = 0; i < 6; ++i) {
        names.push_back("burst" + std::to_string(i) + ".bin");
        contents.push_back(api_test::random_content(4000 + 900 * i, 80 + i));
        const auto file = remote_file(names.back(), contents.back());
        ASSERT_TRUE(file);
        events.append(download_event(*file));
    }
    for (const SharedRemoteEvent& event : events) manager()->queueDownload(event, false);
    const auto landed = [&] {
        int count = 0;
        for (std::size_t i = 0; i < names.size(); ++i) count += holds(names[i], contents[i]);
        return count;
    };
    EXPECT_TRUE(kestro_test::wait_unpumped([&] { return landed() == 6; }, std::chrono::seconds(20)))
        << landed() << " of 6 files landed while the event manager's thread was away";

    ASSERT_TRUE(api_test::pump_while_not([&] { return transfers_idle(); }));
    EXPECT_EQ(landed(), 6);
    for (int i = 0; i < events.size(); ++i) {
        EXPECT_TRUE(events[i]->done) << names[i];
        EXPECT_TRUE(shown(root_path + "/" + names[i], "1")) << names[i];
    }
    EXPECT_EQ(manager()->runningDownloadCount(), 0);
}

// The user makes a file at the next download's path while the thread still runs the download
// before it: the download the thread goes on with finds it and sets it aside as a conflict copy,
// as a download handed out by the event manager's thread would, and the platform's file comes
// down afterwards. Neither content is lost.
TEST_P(DownloadContinuation, AFileMadeAtTheNextDownloadsPathMeanwhileIsSetAsideNotWrittenOver) {
    manager()->createTransferPool(1);
    const auto first = remote_file("first.txt", "the download that runs");
    const auto next = remote_file("next.txt", "the platform's next.txt");
    ASSERT_TRUE(first);
    ASSERT_TRUE(next);
    stall_download(first->id, 0.6);
    manager()->queueDownload(download_event(*first), false);
    manager()->queueDownload(download_event(*next), false);
    ASSERT_EQ(manager()->runningDownloadCount(), 1);
    // Once the first file shows as coming down (its request then stalls at the platform), the
    // user writes the other file.
    ASSERT_TRUE(
        kestro_test::wait_unpumped([&] { return shown(root_path + "/first.txt", "2"); }, std::chrono::seconds(10)));
    EXPECT_FALSE(holds("first.txt", "the download that runs"));
    kestro_test::write_file(root_path + "/next.txt", "the user's own next.txt");

    // The thread goes on by itself and reaches the user's file before the event manager's
    // thread has run at all.
    EXPECT_TRUE(kestro_test::wait_unpumped([&] { return !conflict_copies("next.txt").empty(); },
                                           std::chrono::seconds(10)))
        << "the thread did not go on with the next download";

    ASSERT_TRUE(api_test::pump_while_not(
        [&] { return transfers_idle() && holds("next.txt", "the platform's next.txt"); }));
    EXPECT_TRUE(holds("first.txt", "the download that runs"));
    const auto copies = conflict_copies("next.txt");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(kestro_test::read_file(copies.front()), "the user's own next.txt");
}

// The thread stops going on by itself when the event manager's thread has a say: an upload that
// waits goes before the next download.
TEST_P(DownloadContinuation, AWaitingUploadGoesBeforeTheNextDownload) {
    manager()->createTransferPool(1);
    const auto first = remote_file("first.txt", "the download that runs");
    const auto second = remote_file("second.txt", "the download that waits");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    stall_download(first->id, 0.5);
    manager()->queueDownload(download_event(*first), false);
    manager()->queueDownload(download_event(*second), false);
    ASSERT_EQ(manager()->runningDownloadCount(), 1);
    const std::string mine = root_path + "/mine.txt";
    kestro_test::write_file(mine, "a file of this device");
    manager()->queueUpload(upload_event(mine));

    // Well past the first download's end, the second has not gone by itself.
    EXPECT_TRUE(kestro_test::wait_unpumped([&] { return holds("first.txt", "the download that runs"); },
                              std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_path + "/second.txt")))
        << "the thread went on by itself";

    ASSERT_TRUE(api_test::pump_while_not(
        [&] { return transfers_idle() && holds("second.txt", "the download that waits"); }));
    const auto log = api_test::timed_requests(*emulator);
    const api_test::timed_request* sent = find(log, "PUT", "/api/sync/upload/");
    const api_test::timed_request* fetched =
        find(log, "GET", "/api/file/" + std::to_string(second->id) + "/download");
    ASSERT_TRUE(sent);
    ASSERT_TRUE(fetched);
    EXPECT_LT(sent->began, fetched->began) << "the download went before the waiting upload";
    const auto file = platform_file("mine.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->hash, api_test::md5("a file of this device"));
}

INSTANTIATE_TEST_SUITE_P(Plain, DownloadContinuation, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
