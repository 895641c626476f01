// A new folder is sent before the files in it that the watcher still holds: those files reach the
// platform through the watcher, each handled and checked once, not a second time from the folder's
// own look for what it holds.

#include "local_pipeline_support.h"

#include <QDir>

#include <chrono>
#include <map>
#include <string>
#include <thread>

using namespace enginetest;
using kestro_test::write_file;

namespace {

class FolderContentsHandledOnce : public LocalPipelineTest {};

constexpr int files_in_folder = 12;

std::string file_name(int i) { return "late/f-" + std::to_string(i) + ".txt"; }

}  // namespace

// The files are written while the folder settles: the folder is handed on and sent while the
// watcher still holds every file, which it hands on once they have settled.
TEST_P(FolderContentsHandledOnce, files_still_settling_when_their_folder_is_sent_are_handled_once) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("late"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(FolderWatcher::default_settle_delay_ms / 2));
    for (int i = 0; i < files_in_folder; ++i) write_file(local(file_name(i)), "content " + std::to_string(i));
    drain();

    std::map<std::string, int> handled;
    for (const std::string& path : uploads) ++handled[path];
    std::map<std::string, int> once;
    std::map<std::string, std::string> expected{{"late", ""}};
    for (int i = 0; i < files_in_folder; ++i) {
        once[file_name(i)] = 1;
        expected[file_name(i)] = md5_text("content " + std::to_string(i));
    }
    EXPECT_EQ(handled, once);
    EXPECT_EQ(count("POST", "/api/sync/check"), static_cast<std::size_t>(files_in_folder));
    EXPECT_EQ(platform_content(*emulator, top), expected);
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Http, FolderContentsHandledOnce, ::testing::Values(false), api_test::scheme_name);
