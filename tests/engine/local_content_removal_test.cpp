// Removing local content because of someone else's action on the platform, on real folders:
// only what the trees record with the same content is deleted for good; every other entry goes
// to the recycle bin and the user is told. Also the registry's file and folder deletions.
#include "engine_test_support.h"

#include "engine/local_content_removal.h"
#include "platform/fs_ops.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>

using namespace enginetest;

namespace {

bool exists(const std::string& path) {
    return QFileInfo::exists(QString::fromStdString(path)) || QFileInfo(QString::fromStdString(path)).isSymLink();
}

FileInfo* synced_file(FolderInfo* folder, std::int64_t id, const std::string& name, const std::string& content,
                      const std::string& folder_path) {
    kestro_test::write_file(folder_path + "/" + name, content);
    return add(folder, file_node(id, name, content.size(), md5_text(content)));
}

// The task's folder "proj" (id 10) as the trees know it, and on disk with what happened since.
class ContentRemoval : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = kestro_test::make_temp_dir("sync");
        proj = root + "/proj";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(proj + "/sub")));
        outside = kestro_test::make_temp_dir("outside") + "/target.txt";
        kestro_test::write_file(outside, "outside");

        auto* local = folder_node(100, "sync");
        auto* folder = add(local, folder_node(10, "proj"));
        synced_file(folder, 1, "synced.txt", "S", proj);
        synced_file(folder, 2, "edited.txt", "old", proj);
        kestro_test::write_file(proj + "/edited.txt", "new");
        synced_file(folder, 3, "nohash.txt", "N", proj)->hash.clear();
        auto* sub = add(folder, folder_node(11, "sub"));
        synced_file(sub, 4, "synced2.txt", "S2", proj + "/sub");
        kestro_test::write_file(proj + "/new.txt", "never uploaded");
        kestro_test::write_file(proj + "/sub/local_only.docx", "draft");
        kestro_test::write_file(proj + "/.10.kvd_cache", "");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(proj + "/extra")));
        kestro_test::write_file(proj + "/extra/x.txt", "x");
        ASSERT_TRUE(QFile::link(QString::fromStdString(outside), QString::fromStdString(proj + "/link")));
        install_task(1, root, local, folder_node(100, "sync"));
    }
    std::string root, proj, outside;
};

}  // namespace

TEST_F(ContentRemoval, only_synced_content_is_deleted_for_good_the_rest_goes_to_the_recycle_bin) {
    kestro_test::log_capture log(0);
    std::vector<std::string> recycled;
    const tree_result result = registry().delete_local_folder(1, 10, delete_for_good, &recycled);
    EXPECT_EQ(result.status, Ok);
    EXPECT_EQ(result.text, proj);
    EXPECT_FALSE(exists(proj));

    std::vector<std::string> sorted = recycled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{proj + "/edited.txt", proj + "/extra", proj + "/link",
                                                proj + "/new.txt", proj + "/nohash.txt",
                                                proj + "/sub/local_only.docx"}));
    for (const char* name : {"edited.txt", "extra", "link", "new.txt", "nohash.txt", "local_only.docx"})
        EXPECT_TRUE(in_trash(name)) << name;
    for (const char* name : {"synced.txt", "synced2.txt", "kvd_cache"}) EXPECT_FALSE(in_trash(name)) << name;
    EXPECT_EQ(kestro_test::read_file(outside), "outside");  // a link is moved, never followed

    EXPECT_FALSE(registry().has_folder(1, 10, true));
    EXPECT_FALSE(registry().has_file(1, 4, true));
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id IN (10, 11)"), "0");
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE task_id=1"), "0");

    const std::string text = log.text();
    EXPECT_NE(text.find("potentielle perte de donnee sur le fichier : \"" + proj + "/new.txt\""), std::string::npos);
    const std::string notice = translations::instance()->tr("TL_GUI_NOT_SYNC_DATA_DELETED_WIN");
    std::size_t notices = 0;
    for (std::size_t at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++notices;
    EXPECT_EQ(notices, 1u);
}

TEST_F(ContentRemoval, with_only_the_synced_content_deleted_the_rest_stays_with_its_folders) {
    std::vector<std::string> recycled;
    const tree_result result = registry().delete_local_folder(1, 10, delete_synced_only, &recycled);
    EXPECT_EQ(result.status, Ok);
    EXPECT_TRUE(recycled.empty());
    for (const char* gone : {"/synced.txt", "/sub/synced2.txt", "/.10.kvd_cache"}) EXPECT_FALSE(exists(proj + gone)) << gone;
    for (const char* kept : {"/edited.txt", "/new.txt", "/nohash.txt", "/extra/x.txt", "/link", "/sub/local_only.docx"})
        EXPECT_TRUE(exists(proj + kept)) << kept;
    EXPECT_EQ(kestro_test::read_file(proj + "/edited.txt"), "new");
    // The platform no longer has the folder: the trees forget it though the disk keeps it.
    EXPECT_FALSE(registry().has_folder(1, 10, true));
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id IN (10, 11)"), "0");

    // A folder left with nothing to keep goes.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(proj + "/sub/local_only.docx")));
    const content_removal again = remove_folder_keeping_unsynced(nullptr, proj + "/sub", unsynced_entries::keep);
    EXPECT_TRUE(again.complete);
    EXPECT_FALSE(exists(proj + "/sub"));
}

TEST_F(ContentRemoval, what_cannot_reach_the_recycle_bin_stays_with_its_folder_and_the_tree) {
    plat::inject_failure(proj + "/new.txt", plat::op_trash, 5);
    const tree_result result = registry().delete_local_folder(1, 10, delete_for_good);
    EXPECT_EQ(result.status, Unknown);
    EXPECT_EQ(result.text, proj);
    EXPECT_EQ(kestro_test::read_file(proj + "/new.txt"), "never uploaded");
    EXPECT_TRUE(registry().has_folder(1, 10, true));
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id=10"), "1");
}

TEST_F(ContentRemoval, the_helper_alone_on_a_folder_nothing_knows) {
    const content_removal removal = remove_folder_keeping_unsynced(nullptr, proj + "/sub");
    EXPECT_TRUE(removal.complete);
    std::vector<std::string> recycled = removal.recycled;
    std::sort(recycled.begin(), recycled.end());
    EXPECT_EQ(recycled, (std::vector<std::string>{proj + "/sub/local_only.docx", proj + "/sub/synced2.txt"}));
    EXPECT_FALSE(exists(proj + "/sub"));
    EXPECT_TRUE(remove_folder_keeping_unsynced(nullptr, proj + "/none").complete);
}

TEST_F(ContentRemoval, other_disk_modes_of_a_folder) {
    EXPECT_EQ(registry().delete_local_folder(1, 0, delete_for_good).status, Unknown);
    EXPECT_EQ(registry().delete_local_folder(1, 999, delete_for_good).status, ElementNotFound);
    EXPECT_EQ(registry().delete_local_folder(2, 10, delete_for_good).status, TaskNotFound);
    EXPECT_EQ(registry().delete_local_folder(1, 11, leave_disk).status, Ok);
    EXPECT_TRUE(exists(proj + "/sub/synced2.txt"));
    EXPECT_EQ(registry().delete_local_folder(1, 10, to_recycle_bin).status, Ok);
    EXPECT_FALSE(exists(proj));
    EXPECT_TRUE(in_trash("proj"));
}

TEST_F(ContentRemoval, a_file_is_deleted_only_when_its_content_is_the_synced_one) {
    struct row {
        std::int64_t id;
        std::string path;
        int mode;
        int status;
        bool on_disk_after;
        bool in_tree_after;
    };
    const row rows[] = {
        {2, proj + "/edited.txt", delete_for_good, Ok, true, false},   // changed since: kept
        {1, proj + "/synced.txt", delete_for_good, Ok, false, false},
        {4, proj + "/sub/synced2.txt", to_recycle_bin, Ok, false, false},
        {3, proj + "/nohash.txt", leave_disk, Ok, true, false},
        {0, "", delete_for_good, Ok, false, false},
        {999, "", delete_for_good, ElementNotFound, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(registry().delete_local_file(1, r.id, r.mode).status, r.status);
        if (!r.path.empty()) {
            EXPECT_EQ(exists(r.path), r.on_disk_after);
        }
        EXPECT_EQ(registry().has_file(1, r.id, true), r.in_tree_after);
    }
    EXPECT_TRUE(in_trash("synced2.txt"));
    EXPECT_EQ(registry().delete_local_file(7, 1, delete_for_good).status, TaskNotFound);
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE id IN (1, 2, 3, 4)"), "0");
}

TEST_F(ContentRemoval, a_failed_file_deletion_keeps_the_node) {
    registry().with_entry(1, [&](folder_manager* entry) {
        add(entry->local_root.get(), file_node(5, "held.txt", 1, md5_text("H")));
    });
    kestro_test::write_file(root + "/held.txt", "H");
    plat::inject_failure(root + "/held.txt", plat::op_remove, 5);
    EXPECT_EQ(registry().delete_local_file(1, 5, delete_for_good).status, ElementStillPresent);
    EXPECT_TRUE(registry().has_file(1, 5, true));
    EXPECT_TRUE(exists(root + "/held.txt"));
}
