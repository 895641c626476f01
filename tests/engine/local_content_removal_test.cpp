// Removing local content because of someone else's action on the platform, on real folders:
// only what the trees record with the same content is deleted for good; every other entry goes
// to the recycle bin and the user is told. Also the registry's file and folder deletions.
#include "engine_test_support.h"

#include "core/digests.h"
#include "engine/local_content_removal.h"
#include "platform/fs_ops.h"
#include "support/log_capture.h"
#include "support/files.h"
#include "transfers/file_digests.h"

#include <QDir>
#include <QFile>

#include <boost/date_time/posix_time/conversion.hpp>

#include <sys/stat.h>

using kestro_test::age;
using namespace enginetest;

namespace {

// QFileInfo::exists follows a link and says no when its target is gone, so the second test makes a
// dangling link count as present too.
bool exists(const std::string& path) {
    return QFileInfo::exists(QString::fromStdString(path)) || QFileInfo(QString::fromStdString(path)).isSymLink();
}

// Writes the file and records a node with the same size and MD5, so disk and tree agree when it
// returns. The caller must pass the path that belongs to the folder node, and gets the node back
// to spoil the match where a case needs it.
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
        // The link's target lies in a temporary directory of its own, so removing proj could only
        // harm it by following the link.
        outside = kestro_test::make_temp_dir("outside") + "/target.txt";
        kestro_test::write_file(outside, "outside");

        auto* local = folder_node(100, "sync");
        auto* folder = add(local, folder_node(10, "proj"));
        synced_file(folder, 1, "synced.txt", "S", proj);
        synced_file(folder, 2, "edited.txt", "old", proj);
        // Written after the node was recorded, and as long as the old content: "old" and "new" are
        // both 3 bytes. The size alone therefore can't show the edit, only the digest can.
        kestro_test::write_file(proj + "/edited.txt", "new");
        // The disk still holds what was synced, but with no digest in the tree nothing can prove
        // it, so this file has to be treated like an unsynced one.
        synced_file(folder, 3, "nohash.txt", "N", proj)->hash.clear();
        auto* sub = add(folder, folder_node(11, "sub"));
        synced_file(sub, 4, "synced2.txt", "S2", proj + "/sub");
        // From here on the entries have no node in the tree: two files, a cache file, a folder
        // with content and a link. The cache file is the one the tests expect to vanish without
        // being recycled or kept.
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

// The last write time of the file, to the second, as the trees record it.
boost::posix_time::ptime recorded_time(const std::string& path) {
    struct stat st {};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return. If stat fails, the zeroed struct gives the epoch as the time.
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return boost::posix_time::from_time_t(st.st_mtime);
}

}  // namespace

TEST_F(ContentRemoval, only_synced_content_is_deleted_for_good_the_rest_goes_to_the_recycle_bin) {
    // The capture has to exist before the deletion, since the messages checked at the end are
    // logged while it runs.
    kestro_test::log_capture log(0);
    std::vector<std::string> recycled;
    const tree_result result = registry().delete_local_folder(1, 10, delete_for_good, &recycled);
    EXPECT_EQ(result.status, Ok);
    EXPECT_EQ(result.text, proj);
    EXPECT_FALSE(exists(proj));

    // Sorted in a copy so that the check doesn't depend on the order in which the folder was
    // walked.
    std::vector<std::string> sorted = recycled;
    std::sort(sorted.begin(), sorted.end());
    // The unknown folder "extra" is recycled as one entry, so its x.txt isn't listed. "sub" is
    // known to the tree, so it is gone through, and only its unsynced file appears here.
    EXPECT_EQ(sorted, (std::vector<std::string>{proj + "/edited.txt", proj + "/extra", proj + "/link",
                                                proj + "/new.txt", proj + "/nohash.txt",
                                                proj + "/sub/local_only.docx"}));
    for (const char* name : {"edited.txt", "extra", "link", "new.txt", "nohash.txt", "local_only.docx"})
        EXPECT_TRUE(in_trash(name)) << name;
    for (const char* name : {"synced.txt", "synced2.txt", "kvd_cache"}) EXPECT_FALSE(in_trash(name)) << name;
    EXPECT_EQ(kestro_test::read_file(outside), "outside");  // a link is moved, never followed

    // File 4 sat in the subfolder, so its absence shows that the whole subtree is forgotten, not
    // just folder 10. The task's recorded files, 1 to 4, were all below proj, hence the count of 0
    // for the task.
    EXPECT_FALSE(registry().has_folder(1, 10, true));
    EXPECT_FALSE(registry().has_file(1, 4, true));
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id IN (10, 11)"), "0");
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE task_id=1"), "0");

    const std::string text = log.text();
    EXPECT_NE(text.find("potentielle perte de donnee sur le fichier : \"" + proj + "/new.txt\""), std::string::npos);
    const std::string notice = translations::instance()->tr("TL_GUI_NOT_SYNC_DATA_DELETED_WIN");
    std::size_t notices = 0;
    // Counts the occurrences of the notice by searching again one character past each hit. Six
    // entries were recycled, yet the user must be told once, not six times.
    for (std::size_t at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++notices;
    EXPECT_EQ(notices, 1u);
}

TEST_F(ContentRemoval, with_only_the_synced_content_deleted_the_rest_stays_with_its_folders) {
    std::vector<std::string> recycled;
    const tree_result result = registry().delete_local_folder(1, 10, delete_synced_only, &recycled);
    EXPECT_EQ(result.status, Ok);
    // In this mode nothing may be moved either: what isn't proven synced stays where it is, so the
    // list of recycled entries remains empty.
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
    // The first pass took synced2.txt, and the line above removes the last file, so sub is empty
    // now. With no tree given and the keep mode, a file still in it would have stayed and held the
    // folder back.
    const content_removal again = remove_folder_keeping_unsynced(nullptr, proj + "/sub", unsynced_entries::keep);
    EXPECT_TRUE(again.complete);
    EXPECT_FALSE(exists(proj + "/sub"));
}

TEST_F(ContentRemoval, what_cannot_reach_the_recycle_bin_stays_with_its_folder_and_the_tree) {
    // Only the move of new.txt to the recycle bin fails. The file must then survive in place,
    // which also keeps proj on disk, and the node and its cache row stay so that the folder isn't
    // forgotten while the deletion is unfinished.
    plat::inject_failure(proj + "/new.txt", plat::op_trash, 5);
    const tree_result result = registry().delete_local_folder(1, 10, delete_for_good);
    EXPECT_EQ(result.status, Unknown);
    EXPECT_EQ(result.text, proj);
    EXPECT_EQ(kestro_test::read_file(proj + "/new.txt"), "never uploaded");
    EXPECT_TRUE(registry().has_folder(1, 10, true));
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id=10"), "1");
}

TEST_F(ContentRemoval, the_helper_alone_on_a_folder_nothing_knows) {
    // Without a tree no content can be matched with a record, so synced2.txt goes to the recycle
    // bin as well, although the installed task knows it as synced.
    const content_removal removal = remove_folder_keeping_unsynced(nullptr, proj + "/sub");
    EXPECT_TRUE(removal.complete);
    std::vector<std::string> recycled = removal.recycled;
    std::sort(recycled.begin(), recycled.end());
    EXPECT_EQ(recycled, (std::vector<std::string>{proj + "/sub/local_only.docx", proj + "/sub/synced2.txt"}));
    EXPECT_FALSE(exists(proj + "/sub"));
    // A folder that doesn't exist counts as completely removed, not as a failure.
    EXPECT_TRUE(remove_folder_keeping_unsynced(nullptr, proj + "/none").complete);
}

TEST_F(ContentRemoval, other_disk_modes_of_a_folder) {
    // Three refusals with a status of their own: id 0, an id the task's tree lacks, and a task
    // that isn't installed.
    EXPECT_EQ(registry().delete_local_folder(1, 0, delete_for_good).status, Unknown);
    EXPECT_EQ(registry().delete_local_folder(1, 999, delete_for_good).status, ElementNotFound);
    EXPECT_EQ(registry().delete_local_folder(2, 10, delete_for_good).status, TaskNotFound);
    EXPECT_EQ(registry().delete_local_folder(1, 11, leave_disk).status, Ok);
    EXPECT_TRUE(exists(proj + "/sub/synced2.txt"));
    // The recycle bin mode moves the folder as a single entry, synced files included, so "proj"
    // itself is found in the bin. The subfolder dropped from the tree just before was still on
    // disk and goes along with it.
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
    // Each row uses its own id, so no row depends on what an earlier one removed. Id 0 is accepted
    // here as nothing to do, whereas the folder deletion answers Unknown to it. The rows without a
    // path skip the disk check.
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
            // For edited.txt the status is Ok and the node goes while the file stays on disk: a
            // single changed file is left in place, unlike in the folder deletion, which recycles
            // it.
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
        // The recorded size and digest match the "H" written below. With other content the file
        // would be kept with status Ok, as edited.txt is, and the injected removal failure would
        // never be reached.
        add(entry->local_root.get(), file_node(5, "held.txt", 1, md5_text("H")));
    });
    kestro_test::write_file(root + "/held.txt", "H");
    plat::inject_failure(root + "/held.txt", plat::op_remove, 5);
    EXPECT_EQ(registry().delete_local_file(1, 5, delete_for_good).status, ElementStillPresent);
    EXPECT_TRUE(registry().has_file(1, 5, true));
    EXPECT_TRUE(exists(root + "/held.txt"));
}

TEST_F(ContentRemoval, synced_content_is_told_without_a_read_when_nothing_leaves_a_doubt) {
    struct row {
        const char* name;
        std::string recorded;   // the content the tree records
        std::string on_disk;
        bool settled;           // last written before the process started
        bool time_recorded;     // the tree records the file's size and last write time
        bool remembered;        // the client moved this content into place and knows its digests
        // How many times the deletion may read a file to compute its digest: 0 when time or memory
        // settles the question, 1 when the content has to be compared.
        std::uint64_t reads;
        bool deleted;
    };
    const row rows[] = {
        {"settled.txt", "A", "A", true, true, false, 0, true},
        {"remembered.txt", "R", "R", false, false, true, 0, true},
        {"written_since_start.txt", "F", "F", false, true, false, 1, true},
        {"other_time.txt", "N", "N", true, false, false, 1, true},
        {"edited_same_size.txt", "B", "C", true, false, false, 1, false},
        {"edited_after_move.txt", "M", "MM", false, false, true, 1, false},
    };
    std::int64_t id = 50;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = root + "/" + r.name;
        file_digests moved;
        moved.md5 = md5_text(r.recorded);
        moved.size = r.recorded.size();
        const std::string temporary = path + ".part";
        kestro_test::write_file(temporary, r.recorded);
        // The mark has to be taken from the temporary file before the rename, because
        // remember_moved_content compares against the state the content had before it was put in
        // place.
        const content_before_move before = mark_before_move(temporary);
        ASSERT_TRUE(QFile::rename(QString::fromStdString(temporary), QString::fromStdString(path)));
        if (r.remembered) remember_moved_content(path, before, moved);
        // The edit comes after the content was remembered. For "M" followed by "MM" the remembered
        // digest no longer describes the file, so it must be read again and kept.
        if (r.on_disk != r.recorded) kestro_test::write_file(path, r.on_disk);
        // Ageing follows the last write, which would reset the time, and comes before the node
        // records the time, so that both sides agree.
        if (r.settled) age(path);
        registry().with_entry(1, [&](folder_manager* entry) {
            // The id is raised inside the callback and captured by reference, so the deletion
            // below addresses the node just added, starting with 51.
            FileInfo* node = add(entry->local_root.get(), file_node(++id, r.name, r.recorded.size(), md5_text(r.recorded)));
            if (r.time_recorded) node->modification = recorded_time(path);
        });
        const std::uint64_t reads = file_digest_reads();
        EXPECT_EQ(registry().delete_local_file(1, id, delete_for_good).status, Ok);
        // The counter runs on across rows, so only the difference since just before the deletion
        // belongs to this one.
        EXPECT_EQ(file_digest_reads() - reads, r.reads);
        EXPECT_EQ(exists(path), !r.deleted);
    }
}

TEST_F(ContentRemoval, a_folder_of_settled_synced_files_goes_without_a_read) {
    const std::string folder = root + "/many";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    registry().with_entry(1, [&](folder_manager* entry) {
        FolderInfo* many = add(entry->local_root.get(), folder_node(60, "many"));
        for (int i = 0; i < 20; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            const std::string content = "content " + std::to_string(i);
            kestro_test::write_file(folder + "/" + name, content);
            // Aged before its time is recorded, as the node must hold the time the file finally
            // has; otherwise each of the 20 files would need a read.
            age(folder + "/" + name);
            FileInfo* node = add(many, file_node(600 + i, name, content.size(), md5_text(content)));
            node->modification = recorded_time(folder + "/" + name);
        }
    });
    const std::uint64_t reads = file_digest_reads();
    std::vector<std::string> recycled;
    EXPECT_EQ(registry().delete_local_folder(1, 60, delete_for_good, &recycled).status, Ok);
    // The counter must not move at all: size and time vouch for every file, and the empty recycled
    // list shows that they were deleted for good rather than set aside out of doubt.
    EXPECT_EQ(file_digest_reads(), reads);
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(recycled.empty());
}
