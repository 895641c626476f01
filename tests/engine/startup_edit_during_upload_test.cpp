// A file rewritten in place (same length) while its upload waited at the platform, and the
// watcher's report of that rewrite lost with the client (a kill): the next start-up still finds
// the rewrite, the trees recording the file as it stood when it was read for sending.

#include "startup_support.h"

#include <QFile>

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

INSTANTIATE_TEST_SUITE_P(Emulator, EditDuringUpload, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
