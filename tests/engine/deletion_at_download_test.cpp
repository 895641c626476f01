// The user deletes a file the trees know with the platform's content, and the platform's event of
// that same file comes down while the watcher hands the deletion on: the download must not bring
// the file back, and the deletion goes on to the platform.

#include "local_pipeline_support.h"
#include "support/waits.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace enginetest;
using kestro_test::write_file;

namespace {

class DeletionAtDownload : public LocalPipelineTest {
protected:
    void TearDown() override {
        if (EventManager* manager = EventManager::existing()) manager->setBeforeLocalLook(nullptr);
        task_.reset();
        LocalPipelineTest::TearDown();
    }
    std::unique_ptr<registered_task> task_;
};

TEST_P(DeletionAtDownload, a_deletion_handed_on_while_the_download_looks_for_it_keeps_the_file_away) {
    install(new_local_tree(), new_remote_tree());
    task_ = std::make_unique<registered_task>(task_root, top);
    start_watching();
    write_file(local("gone.txt"), "synced");
    // Not the only file: the deletion of all a task holds waits for the user's word.
    write_file(local("kept.txt"), "kept");
    drain();
    const std::int64_t id = registry().id_by_path(1, local("gone.txt"), true, false, local_tree_index);
    ASSERT_NE(id, 0);
    const auto known = client.get_file_infos(id, false).first;
    ASSERT_TRUE(known);

    FolderWatcher* watcher = watcher_registry::instance()->watcher(1);
    ASSERT_NE(watcher, nullptr);
    const auto reports_held = [&] { return watcher->pendingCount() != 0; };
    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("gone.txt"))));
    ASSERT_TRUE(kestro_test::wait_unpumped(reports_held, std::chrono::seconds(10)));
    std::atomic<int> handed_on{0};
    EventManager::instance()->setBeforeLocalLook([&](EventManager::local_look next) {
        if (next != EventManager::local_look::watcher || !reports_held()) return;
        // The watcher hands its records on by itself once they settled.
        if (kestro_test::wait_unpumped([&] { return !reports_held(); }, std::chrono::seconds(15))) ++handed_on;
    });
    // The platform's event of the file as it is, which this device sent itself.
    EXPECT_TRUE(download(*known, task_root));
    EventManager::instance()->setBeforeLocalLook(nullptr);

    EXPECT_EQ(handed_on.load(), 1);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("gone.txt"))));
    drain();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("gone.txt"))));
    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{{"kept.txt", md5_text("kept")}}));
}

INSTANTIATE_TEST_SUITE_P(Http, DeletionAtDownload, ::testing::Values(false), api_test::scheme_name);

}  // namespace
