// A file rewritten in place (same length) while its upload waited at the platform, and the
// watcher's report of that rewrite lost with the client (a kill): the next start-up still finds
// the rewrite, the trees recording the file as it stood when it was read for sending. And a file
// a program is rewriting while the client starts: the start-up finds it changed, but it is sent
// only once the program is done with it, never emptied or half-written.

#include "startup_support.h"

#include <QFile>

#include <atomic>
#include <thread>

namespace enginetest {
namespace {

class EditDuringUpload : public StartupTest {};

bool upload_request_arrived(const kestro_test::Emulator& emulator) {
    for (const auto& request : api_test::requests(emulator))
        if (request.method == "PUT" && request.target.find("upload") != std::string::npos) return true;
    return false;
}

TEST_P(EditDuringUpload, a_rewrite_made_while_the_file_was_sent_reaches_the_platform_after_a_restart) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    api_test::clear_requests(*emulator);
    api_test::add_fault(*emulator,
                        R"rule({"method":"PUT","path":"/api/(sync/upload/.*|file/[0-9]+/upload)","stall":2,"times":1})rule");
    const std::string sent(64 * 1024, 's');
    local_file("doc.bin", sent);
    ASSERT_TRUE(api_test::pump_while_not([&] { return upload_request_arrived(*emulator); }, 30000));

    // The body is on its way; the report of what follows never reaches the engine.
    watcher_registry::instance()->stop_watcher(task_id);
    std::string rewritten = sent;
    rewritten.replace(1000, 9, "rewritten");
    const std::string path = task_root + "/doc.bin";
    kestro_test::write_file(path, rewritten);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    ASSERT_TRUE(api_test::pump_while_not([&] { return no_work_left(); }, 30000));
    ASSERT_EQ(remote_state().at("doc.bin"), md5_text(sent));

    stop_engine();
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().at("doc.bin"), md5_text(rewritten));
    EXPECT_EQ(local_state().at("doc.bin"), md5_text(rewritten));
}

TEST_P(EditDuringUpload, a_file_rewritten_while_the_client_starts_reaches_the_platform_only_whole) {
    // The whole settle time, as the client waits it.
    settled_content::set_settle_time(settled_content::default_settle_time);
    const std::string original(1024 * 1024, 'o');
    local_file("doc.bin", original);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_EQ(remote_state().at("doc.bin"), md5_text(original));
    stop_engine();

    // Emptied, then written again piece by piece over five seconds.
    constexpr int pieces = 10;
    std::string rewritten;
    for (int i = 0; i < pieces; ++i) rewritten += std::string(100 * 1024, static_cast<char>('a' + i));
    std::atomic<bool> written{false};
    std::atomic<bool> emptied{false};
    std::thread writer([&] {
        QFile file(QString::fromStdString(task_root + "/doc.bin"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            emptied = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (int i = 0; i < pieces; ++i) {
                file.write(rewritten.data() + i * 100 * 1024, 100 * 1024);
                file.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        emptied = true;
        written = true;
    });
    while (!emptied.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool started = start_engine();
    const bool finished = api_test::pump_while_not([&] { return written.load(); }, 60000);
    writer.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(settle());

    EXPECT_EQ(local_state().at("doc.bin"), md5_text(rewritten));
    EXPECT_EQ(remote_state(), (std::map<std::string, std::string>{{"doc.bin", md5_text(rewritten)}}));
    // The platform's versions, newest first: the rewrite whole, then the file as it was.
    EXPECT_EQ(platform_versions("doc.bin"), (std::vector<std::string>{md5_text(rewritten), md5_text(original)}));
}

INSTANTIATE_TEST_SUITE_P(Emulator, EditDuringUpload, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
