// An entry the user makes and renames at once, while another device's entry of the first name
// comes down before the watcher hands on the rename: the client has just made that entry here
// under the first name when the rename is handled. The renamed entry goes to the platform as new
// and the platform's entry keeps its name, here and there.

#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "engine/eventworker.h"

#include <QDir>

using namespace enginetest;
using kestro_test::write_file;

namespace {

using MadeAndRenamedAtOnce = LocalPipelineTest;

struct made_and_renamed_case {
    const char* base;  // where the case plays, below the task's top
    bool folder;
};

SharedRemoteEvent folder_created_event(std::int64_t folder, std::int64_t parent) {
    SharedRemoteEvent event = platform_event(remote_event_type::folder_created, folder, parent, 12);
    return event;
}

}  // namespace

TEST_P(MadeAndRenamedAtOnce, the_renamed_entry_goes_as_new_and_the_platform_entry_of_the_first_name_stays) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    EventManager* manager = EventManager::instance();
    for (const made_and_renamed_case& c : {made_and_renamed_case{"folders", true}, made_and_renamed_case{"files", false}}) {
        SCOPED_TRACE(c.base);
        const std::string base = c.base;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(base))));
        drain();
        const std::int64_t base_id = registry().id_by_path(1, local(base), false, true, local_tree_index);
        ASSERT_NE(base_id, 0);
        // The watcher's reports are handed on below in the order the racing watcher gave them.
        watcher_registry::instance()->stop_watcher(1);
        const std::string first = local(base + "/dir4");
        const std::string renamed = local(base + "/dir0");

        // Made and renamed before the watcher's report of the creation is handled: that report
        // finds nothing and is dropped.
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(first)));
            write_file(first + "/mine.txt", "mine");
            ASSERT_TRUE(QDir().rename(QString::fromStdString(first), QString::fromStdString(renamed)));
        } else {
            write_file(first, "mine");
            ASSERT_TRUE(QFile::rename(QString::fromStdString(first), QString::fromStdString(renamed)));
        }
        manager->addLocalEvent(local_report(LocalElementCreated, first, !c.folder));
        if (c.folder) manager->addLocalEvent(local_report(LocalElementCreated, first + "/mine.txt", true));
        drain();

        // Another device's entry of the first name comes down before the rename is handed on.
        std::int64_t theirs = 0;
        std::map<std::string, std::string> expected;
        if (c.folder) {
            theirs = make_folder(base_id, "dir4");
            ASSERT_NE(theirs, 0);
            EventWorker worker(1);
            ASSERT_TRUE(worker.remoteFolderCreated(folder_created_event(theirs, base_id)));
            ASSERT_TRUE(QFileInfo(QString::fromStdString(first)).isDir());
            expected = {{"dir4", ""}, {"dir0", ""}, {"dir0/mine.txt", md5_text("mine")}};
        } else {
            const auto file = upload_from_elsewhere("dir4", "theirs", base_id);
            ASSERT_TRUE(file);
            theirs = file->id;
            ASSERT_TRUE(download(*file, local(base)));
            expected = {{"dir4", md5_text("theirs")}, {"dir0", md5_text("mine")}};
        }
        manager->addLocalEvent(local_report(LocalElementMoved, first, !c.folder, renamed));
        drain();

        std::map<std::string, std::string> below;
        for (const auto& [path, hash] : platform_content(*emulator, top))
            if (path.rfind(base + "/", 0) == 0) below[path.substr(base.size() + 1)] = hash;
        EXPECT_EQ(below, expected);
        EXPECT_EQ(registry().id_by_path(1, first, !c.folder, c.folder, local_tree_index), theirs);
        const std::int64_t sent = registry().id_by_path(1, renamed, !c.folder, c.folder, local_tree_index);
        EXPECT_NE(sent, 0);
        EXPECT_NE(sent, theirs);
        if (c.folder) {
            EXPECT_TRUE(QFileInfo(QString::fromStdString(first)).isDir());
            EXPECT_EQ(kestro_test::read_file(renamed + "/mine.txt"), "mine");
        } else {
            EXPECT_EQ(kestro_test::read_file(first), "theirs");
            EXPECT_EQ(kestro_test::read_file(renamed), "mine");
        }
        ASSERT_TRUE(watcher_registry::instance()->start_watcher(1, task_root));
    }
}

INSTANTIATE_TEST_SUITE_P(Http, MadeAndRenamedAtOnce, ::testing::Values(false), api_test::scheme_name);
