// A synchronised element deleted here and at once replaced by another synchronised element moved
// onto its name: the watcher reports the deletion, then the move. The deleted element goes from
// the platform and the moved one takes its name there, as it did here.

#include "local_pipeline_support.h"

#include "filesystem/genericfilesystem.h"

#include <QDir>

#include <cctype>
#include <string>
#include <vector>

using namespace enginetest;
using kestro_test::write_file;

namespace {

using LocalDeletionThenMove = LocalPipelineTest;

// Waits until the watcher has handed on everything it read, the move onto the path included, so
// the local queue holds the deletion and the move together before any of them is handled.
bool wait_for_queued_move_onto(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        FolderWatcher* watcher = watcher_registry::instance()->watcher(1);
        bool queued = false;
        for (const SharedLocalEvent& event : EventManager::instance()->localEventQueueCopy())
            queued = queued || (event->type == LocalElementMoved && event->secondPath == path);
        if (queued && watcher && watcher->pendingCount() == 0) return true;
        QThread::msleep(20);
    }
    return false;
}

// The platform's entries below the folder, with their paths from it.
std::map<std::string, std::string> entries_below(const std::map<std::string, std::string>& content,
                                                 const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const auto& [path, hash] : content)
        if (path.rfind(folder + "/", 0) == 0) found[path.substr(folder.size() + 1)] = hash;
    return found;
}

struct replaced_case {
    const char* folder;  // where the case plays, below the task's top
    bool replaced_is_folder;
};

}  // namespace

TEST_P(LocalDeletionThenMove, the_deleted_element_leaves_the_platform_and_the_moved_one_takes_its_name) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    for (const replaced_case& c : {replaced_case{"folders", true}, replaced_case{"files", false}}) {
        SCOPED_TRACE(c.folder);
        const std::string base = c.folder;
        const std::string gone = base + "/taken";
        const std::string mover = base + "/mover";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(base))));
        if (c.replaced_is_folder) {
            // Both folders hold a file of the same name: the deleted folder's file is found again
            // at its path, inside the moved folder.
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(gone))));
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(mover))));
            write_file(local(gone + "/doc.bin"), "deleted");
            write_file(local(mover + "/doc.bin"), "moved");
        } else {
            write_file(local(gone), "deleted");
            write_file(local(mover), "moved");
        }
        drain();
        const bool file = !c.replaced_is_folder;
        const std::int64_t gone_id = registry().id_by_path(1, local(gone), file, !file, local_tree_index);
        const std::int64_t mover_id = registry().id_by_path(1, local(mover), file, !file, local_tree_index);
        ASSERT_NE(gone_id, 0);
        ASSERT_NE(mover_id, 0);
        const std::int64_t mover_doc =
            file ? 0 : registry().id_by_path(1, local(mover + "/doc.bin"), true, false, local_tree_index);

        if (c.replaced_is_folder)
            ASSERT_TRUE(QDir(QString::fromStdString(local(gone))).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(QString::fromStdString(local(gone))));
        ASSERT_TRUE(QDir().rename(QString::fromStdString(local(mover)), QString::fromStdString(local(gone))));
        ASSERT_TRUE(wait_for_queued_move_onto(local(gone)));
        drain();

        const auto expected = c.replaced_is_folder
                                  ? std::map<std::string, std::string>{{"taken", ""}, {"taken/doc.bin", md5_text("moved")}}
                                  : std::map<std::string, std::string>{{"taken", md5_text("moved")}};
        EXPECT_EQ(entries_below(platform_content(*emulator, top), base), expected);
        const std::string target = (file ? "/api/file/" : "/api/folder/") + std::to_string(gone_id);
        std::size_t deletions = 0;
        for (const auto& request : requests_to("DELETE", target))
            if (request.target.size() == target.size() ||
                !std::isdigit(static_cast<unsigned char>(request.target[target.size()])))
                ++deletions;
        EXPECT_EQ(deletions, 1u);
        const std::int64_t now_there = registry().id_by_path(1, local(gone), file, !file, local_tree_index);
        if (c.replaced_is_folder) {
            // The folder was renamed on the platform, not made anew.
            EXPECT_EQ(now_there, mover_id);
            EXPECT_EQ(registry().id_by_path(1, local(gone + "/doc.bin"), true, false, remote_tree_index), mover_doc);
        } else {
            EXPECT_NE(now_there, 0);
            EXPECT_NE(now_there, gone_id);
        }
        // Nothing was set aside under a conflict name here.
        std::vector<std::string> names;
        for (const QString& name :
             QDir(QString::fromStdString(local(base))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            names.push_back(name.toStdString());
        EXPECT_EQ(names, std::vector<std::string>{"taken"});
        EXPECT_EQ(kestro_test::read_file(local(file ? gone : gone + "/doc.bin")), "moved");
    }
}

INSTANTIATE_TEST_SUITE_P(Http, LocalDeletionThenMove, ::testing::Values(false), api_test::scheme_name);
