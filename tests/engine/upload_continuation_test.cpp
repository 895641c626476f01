// A transfer thread whose upload succeeded goes on with the next queued upload by itself: the
// uploads of a burst reach the platform while the event manager's thread is busy elsewhere. It
// hands the choice back to that thread when a download waits, and
// the next upload of a path being sent still waits for the one before it.

#include "api/block_upload.h"
#include "api/support/block_support.h"
#include "engine/transfer_test_support.h"

#include <chrono>
#include <thread>

namespace enginetest {
namespace {

class UploadContinuation : public TransferTest {
protected:
    std::string queue(const std::string& name, const std::string& content) {
        const std::string path = root_path + "/" + name;
        kestro_test::write_file(path, content);
        manager()->queueUpload(upload_event(path));
        return path;
    }

    std::string key_of(const std::string& name, const std::string& content) {
        return upload_key(name, content.size(), api_test::md5(content), root);
    }

    // How many of the names the platform holds, asked from this thread: the event manager's
    // thread (this one) handles none of its events meanwhile.
    int on_platform(const std::vector<std::string>& names) {
        int count = 0;
        for (const std::string& name : names)
            if (platform_file(name)) ++count;
        return count;
    }

    static const api_test::timed_request* find(const std::vector<api_test::timed_request>& log,
                                               const std::string& method, const std::string& target) {
        for (const api_test::timed_request& r : log)
            if (r.method == method && r.target == target) return &r;
        return nullptr;
    }
};

// One transfer thread, six files queued, and the event manager's thread held away: every file
// reaches the platform all the same, and once that thread runs again each upload is seen ended.
TEST_P(UploadContinuation, TheUploadsOfABurstGoWhileTheEventManagersThreadIsAway) {
    manager()->createTransferPool(1);
    std::vector<std::string> names, contents;
    for (int i = 0; i < 6; ++i) {
        names.push_back("burst" + std::to_string(i) + ".bin");
        contents.push_back(api_test::random_content(5000 + 700 * i, 60 + i));
        queue(names.back(), contents.back());
    }
    EXPECT_TRUE(kestro_test::wait_unpumped([&] { return on_platform(names) == 6; }, std::chrono::seconds(20)))
        << on_platform(names) << " of 6 files sent while the event manager's thread was away";

    ASSERT_TRUE(api_test::pump_while_not([&] { return transfers_idle(); }));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto file = platform_file(names[i]);
        ASSERT_TRUE(file) << names[i];
        EXPECT_EQ(file->hash, api_test::md5(contents[i])) << names[i];
        EXPECT_TRUE(shown(root_path + "/" + names[i], "1")) << names[i];
        // Sent: a download of the path finds no change of it still on its way up.
        EXPECT_FALSE(manager()->localContentWaiting(1, root_path + "/" + names[i])) << names[i];
    }
    EXPECT_EQ(manager()->runningUploadCount(), 0);
}

// The thread stops going on by itself when the event manager's thread has a say: a download that
// waits goes before the next upload.
TEST_P(UploadContinuation, AWaitingDownloadGoesBeforeTheNextUpload) {
    manager()->createTransferPool(1);
    const auto remote = remote_file("theirs.txt", "a file another device sent");
    ASSERT_TRUE(remote);
    const std::string first = "first.bin", second = "second.bin";
    const std::string first_content = "the upload that runs", second_content = "the upload that waits";
    api_test::add_fault(*emulator, R"({"path":"/api/sync/upload/)" + key_of(first, first_content) +
                                       R"(","stall":0.5,"times":1})");
    queue(first, first_content);
    queue(second, second_content);
    ASSERT_EQ(manager()->runningUploadCount(), 1);
    manager()->queueDownload(download_event(*remote), false);

    // Well past the first upload's end, the second has not gone by itself.
    EXPECT_TRUE(kestro_test::wait_unpumped([&] { return platform_file(first) != nullptr; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(platform_file(second)) << "the thread went on by itself";

    ASSERT_TRUE(
        api_test::pump_while_not([&] { return transfers_idle() && platform_file(second) != nullptr; }));
    const auto log = api_test::timed_requests(*emulator);
    const api_test::timed_request* second_put =
        find(log, "PUT", "/api/sync/upload/" + key_of(second, second_content));
    const api_test::timed_request* fetched =
        find(log, "GET", "/api/file/" + std::to_string(remote->id) + "/download");
    ASSERT_TRUE(second_put);
    ASSERT_TRUE(fetched);
    EXPECT_LT(fetched->began, second_put->began) << "the upload went before the waiting download";
    EXPECT_EQ(kestro_test::read_file(root_path + "/theirs.txt"), "a file another device sent");
}

// A path edited again while its upload runs: with two threads, the second upload of the path
// starts only once the first ended, and the platform ends with the edit; the other files go
// meanwhile.
TEST_P(UploadContinuation, TheNextUploadOfAPathWaitsForTheOneBeforeIt) {
    manager()->createTransferPool(2);
    const std::string name = "edited.bin";
    const std::string before = "the content first sent", after = "the content written while it was sent";
    api_test::add_fault(
        *emulator, R"({"path":"/api/sync/upload/)" + key_of(name, before) + R"(","stall":0.6,"times":1})");
    queue(name, before);
    ASSERT_TRUE(api_test::pump_while_not([&] { return manager()->runningUploadCount() == 1; }));
    // The content the first upload read stays what it read until it was sent: the edit is made
    // once the stream is at the platform.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    queue(name, after);
    std::vector<std::string> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back("other" + std::to_string(i) + ".bin");
        queue(others.back(), "another file " + std::to_string(i));
    }
    ASSERT_TRUE(api_test::pump_while_not([&] { return transfers_idle(); }));

    const auto log = api_test::timed_requests(*emulator);
    const api_test::timed_request* first_put = find(log, "PUT", "/api/sync/upload/" + key_of(name, before));
    const api_test::timed_request* second_put = find(log, "PUT", "/api/sync/upload/" + key_of(name, after));
    ASSERT_TRUE(first_put);
    ASSERT_TRUE(second_put);
    EXPECT_GE(second_put->began, first_put->ended) << "two uploads of one path at once";
    const auto file = platform_file(name);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->hash, api_test::md5(after));
    EXPECT_EQ(on_platform(others), 4);
}

INSTANTIATE_TEST_SUITE_P(Plain, UploadContinuation, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
