// The resume caches of the uploads the transfer threads send: kept for the time of each upload and
// written into an uploads folder made once, not for every file (and not at all for a small file
// sent whole); a folder removed meanwhile is made again, and an upload cut off after it still
// resumes from the platform's offset.

#include "api/block_upload.h"
#include "api/support/block_support.h"
#include "api/upload_caches.h"
#include "engine/transfer_test_support.h"
#include "filesystem/application_folders.h"
#include "platform/private_folder.h"
#include "support/syscall_counter.h"

#include <QJsonObject>

#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <filesystem>

namespace enginetest {
namespace {

class UploadCachesPool : public TransferTest {
protected:
    EventManager* manager() { return EventManager::instance(); }

    bool idle() { return manager()->runningUploadCount() == 0 && manager()->uploadQueueCopy().isEmpty(); }

    static int files_in(const std::string& folder) {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            (void)entry;
            ++count;
        }
        return count;
    }

    // Writes the files `<stem><i>.bin` of a burst into the root (sizes from `first_size` by `step`),
    // queues their uploads and waits until the pool has sent them all; their contents, in order.
    std::vector<std::string> send_burst(const std::string& stem, int count, int first_size, int step, unsigned seed) {
        std::vector<std::string> contents;
        for (int i = 0; i < count; ++i) {
            contents.push_back(api_test::random_content(first_size + step * i, seed + static_cast<unsigned>(i)));
            const std::string path = root_path + "/" + stem + std::to_string(i) + ".bin";
            kestro_test::write_file(path, contents.back());
            manager()->queueUpload(upload_event(path));
        }
        EXPECT_TRUE(api_test::pump_while_not([&] { return idle(); }));
        return contents;
    }

    long long session_length(const std::string& key) {
        const QJsonObject sessions = api_test::control_json(*emulator, "GET", "sessions");
        const QJsonValue value = sessions.value(QString::fromStdString(key));
        return value.isUndefined() ? -1 : static_cast<long long>(value.toDouble());
    }
};

// Every file of a burst reaches the platform through the pool's two threads, each with its caches
// written and removed, while the uploads folder is made at most once.
TEST_P(UploadCachesPool, TheUploadsFolderIsMadeOnceForAllTheUploads) {
    const int makes_before = upload_caches::folder_makes();
    manager()->createTransferPool(2);
    constexpr int count = 12;
    const std::vector<std::string> contents = send_burst("burst", count, 20000, 3000, 40);
    ASSERT_FALSE(HasFailure());

    int puts = 0;
    for (const auto& request : api_test::requests(*emulator))
        if (request.method == "PUT" && request.target.rfind("/api/sync/upload/", 0) == 0) ++puts;
    EXPECT_EQ(puts, count);
    for (int i = 0; i < count; ++i) {
        const auto file = platform_file("burst" + std::to_string(i) + ".bin");
        ASSERT_TRUE(file) << i;
        EXPECT_EQ(file->hash, api_test::md5(contents[i])) << i;
    }
    EXPECT_LE(upload_caches::folder_makes() - makes_before, 1);
    EXPECT_EQ(files_in(get_uploads_folder()), 0) << "a cache outlived its upload";
}

// Small files sent whole by the pool's threads write no resume cache at all: the caches of a
// short stream are written only when its sending ends without a file.
TEST_P(UploadCachesPool, ABurstOfSmallUploadsWritesNoCacheFile) {
    manager()->createTransferPool(2);
    const int written_before = upload_caches::files_written();
    constexpr int count = 16;
    send_burst("small", count, 1000, 6000, 120);
    ASSERT_FALSE(HasFailure());
    for (int i = 0; i < count; ++i) ASSERT_TRUE(platform_file("small" + std::to_string(i) + ".bin")) << i;
    EXPECT_EQ(upload_caches::files_written() - written_before, 0);
    EXPECT_EQ(files_in(get_uploads_folder()), 0);
}

// A small file sent whole wrote no cache, so nothing is removed after it: the transfer thread
// makes no unlink call for a burst of them.
TEST_P(UploadCachesPool, ABurstOfSmallUploadsRemovesNoCacheFile) {
    manager()->createTransferPool(1);
    // The thread and the uploads folder exist before the count.
    upload_all({"first.bin"}, {"the upload that makes the thread"});
    const std::vector<pid_t> threads = kestro_test::threads_named("FileTransferThread");
    ASSERT_EQ(threads.size(), 1u);
    kestro_test::syscall_counter unlinks(threads.front(), {SYS_unlink, SYS_unlinkat});
    if (!unlinks.available()) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";
    constexpr int count = 8;
    std::vector<std::string> names, contents;
    for (int i = 0; i < count; ++i) {
        names.push_back("whole" + std::to_string(i) + ".bin");
        contents.push_back(api_test::random_content(2000 + 500 * i, 300 + static_cast<unsigned>(i)));
    }
    upload_all(names, contents);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(kestro_test::threads_named("FileTransferThread"), threads) << "the uploads ran on another thread";
    EXPECT_EQ(unlinks.count(), 0);
    EXPECT_EQ(files_in(get_uploads_folder()), 0);
}

// Caches an earlier run left in the uploads folder of a working area are still removed once
// their file has gone whole to the platform.
TEST_P(UploadCachesPool, CachesLeftByAnEarlierRunGoOnceTheirFileIsSent) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string restore = saved ? saved : "";
    const std::string area = kestro_test::make_temp_dir("runtime");
    ::chmod(area.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", area.c_str(), 1);
    struct restorer {
        std::string value;
        bool had;
        ~restorer() {
            if (had)
                ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
        }
    } restore_at_end{restore, saved != nullptr};

    const std::string name = "left.bin";
    const std::string content = api_test::random_content(30000, 77);
    const std::string path = root_path + "/" + name;
    kestro_test::write_file(path, content);
    const std::string key = upload_key(name, content.size(), api_test::md5(content), root);
    const std::string folder = get_uploads_folder();
    ASSERT_EQ(folder.rfind(area, 0), 0u) << folder;
    kestro_test::write_file(folder + key + "_h", "a header an earlier run wrote");
    kestro_test::write_file(folder + key + "_o", "0-100");

    ASSERT_TRUE(run_upload(upload_event(path)));
    const auto file = platform_file(name);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->hash, api_test::md5(content));
    EXPECT_FALSE(std::filesystem::exists(folder + key + "_h"));
    EXPECT_FALSE(std::filesystem::exists(folder + key + "_o"));
}

// The working area and the data folders every upload and every event back from the platform ask
// for are looked at, not made again, once they are there: a burst costs no folder creation per
// file.
TEST_P(UploadCachesPool, ABurstOfUploadsMakesNoPrivateFolderPerFile) {
    manager()->createTransferPool(2);
    const std::string first = root_path + "/first.bin";
    kestro_test::write_file(first, "the upload that finds the folders");
    ASSERT_TRUE(run_upload(upload_event(first)));
    const int creations_before = plat::private_folder_creations();
    constexpr int count = 16;
    send_burst("many", count, 5000, 700, 90);
    ASSERT_FALSE(HasFailure());
    for (int i = 0; i < count; ++i) ASSERT_TRUE(platform_file("many" + std::to_string(i) + ".bin")) << i;
    EXPECT_LE(plat::private_folder_creations() - creations_before, 1);
}

// The uploads folder removed after the first upload made it: the next upload's caches are written
// all the same, and when its request is cut off the next attempt sends only what the platform
// lacks.
TEST_P(UploadCachesPool, AnUploadsFolderRemovedMeanwhileIsMadeAgainAndTheCutOffUploadResumes) {
    const std::string first = root_path + "/first.bin";
    kestro_test::write_file(first, "the upload that makes the folder");
    ASSERT_TRUE(run_upload(upload_event(first)));
    std::filesystem::remove_all(get_uploads_folder());

    const std::string name = "cut.bin";
    const std::string content = api_test::random_content(3 * api_test::MiB + 100, 7);
    const std::string path = root_path + "/" + name;
    kestro_test::write_file(path, content);
    const std::string key = upload_key(name, content.size(), api_test::md5(content), root);
    const upload_caches caches(key);
    const std::size_t offset = 33 + name.size() + 13 + api_test::MiB + 500;
    api_test::add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"cut_request":)" +
                                       std::to_string(offset) + "}");

    EXPECT_FALSE(run_upload(upload_event(path)));
    EXPECT_TRUE(std::filesystem::exists(caches.header_path));
    EXPECT_TRUE(std::filesystem::exists(caches.offsets_path));
    EXPECT_EQ(session_length(key), static_cast<long long>(offset));

    api_test::clear_requests(*emulator);
    ASSERT_TRUE(run_upload(upload_event(path)));
    std::size_t sent = 0;
    int puts = 0;
    for (const auto& request : api_test::requests(*emulator)) {
        if (request.method != "PUT" || request.target != "/api/sync/upload/" + key) continue;
        ++puts;
        sent = request.body.size();
    }
    EXPECT_EQ(puts, 1);
    // The whole stream: the header, three records of 1 MiB and one of 100 bytes, the end byte.
    const std::size_t whole = 33 + name.size() + 4 * 13 + content.size() + 1;
    EXPECT_EQ(sent, whole - offset);
    const auto file = platform_file(name);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->hash, api_test::md5(content));
    EXPECT_FALSE(std::filesystem::exists(caches.header_path));
    EXPECT_FALSE(std::filesystem::exists(caches.offsets_path));
}

INSTANTIATE_TEST_SUITE_P(Plain, UploadCachesPool, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
