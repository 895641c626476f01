// The comparison of a task's recorded local tree with the disk: what changed while the client
// was off becomes local events (or raw events), in the walk's order.

#include "engine/cache_comparator.h"

#include "api/foldersmanip.h"
#include "engine_test_support.h"
#include "filesystem/local_folder_scan.h"
#include "platform/folder_mark.h"
#include "platform/hidden_attribute.h"
#include "platform/system_info.h"
#include "support/log_capture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <utility>

namespace {

using enginetest::EngineTest;
using kestro_test::write_file;

struct seen {
    std::string path;  // relative to the root
    int type;
    bool is_file;
    std::int64_t known_id;
    bool operator==(const seen& o) const {
        return path == o.path && type == o.type && is_file == o.is_file && known_id == o.known_id;
    }
};

std::ostream& operator<<(std::ostream& out, const seen& s) {
    return out << "{" << s.path << " type " << s.type << (s.is_file ? " file" : " folder") << " known "
               << s.known_id << "}";
}

class CacheComparatorTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = kestro_test::make_temp_dir("cmp") + "/task";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root)));
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    void mkdir(const std::string& relative) { ASSERT_TRUE(QDir().mkpath(QString::fromStdString(at(relative)))); }
    std::unique_ptr<FolderInfo> scan() {
        auto tree = scan_local_folder_utf8(root);
        if (tree) tree->name.clear();
        return tree;
    }
    std::vector<seen> relative(const QList<SharedLocalEvent>& events) const {
        std::vector<seen> out;
        for (const auto& e : events) {
            EXPECT_EQ(e->taskId, 4);
            out.push_back({e->path.substr(root.size() + 1), e->type, e->isFile, e->knownRemoteId});
        }
        return out;
    }

    std::string root;
};

// Changed and new files, then deleted files, then the subfolders' walks, then deleted
// subfolders; a new folder brings the id of its marker to itself and to its files (an older
// version's marker file left in it is neither an element nor its marker).
TEST_F(CacheComparatorTest, ReportsOfflineChangesInWalkOrder) {
    write_file(at("same.txt"), "same");
    write_file(at("grow.txt"), "short");
    write_file(at("gone.txt"), "bye");
    mkdir("keep");
    write_file(at("keep/inner.txt"), "inner");
    mkdir("old");
    write_file(at("old/a.txt"), "a");
    auto cached = scan();
    ASSERT_TRUE(cached);
    foldersmanip::get_folder_by_name(cached.get(), "old", false, false)->id = 77;

    write_file(at("grow.txt"), "much longer now");
    write_file(at("fresh.txt"), "new");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(at("gone.txt"))));
    write_file(at("keep/added.txt"), "added");
    ASSERT_TRUE(QDir(QString::fromStdString(at("old"))).removeRecursively());
    mkdir("moved/deeper");
    ASSERT_TRUE(plat::set_folder_mark(at("moved"), 7));
    write_file(at("moved/.42.kvd_cache"), "");
    write_file(at("moved/notes.kvd_cache.txt"), "user file");
    write_file(at("moved/deeper/d.txt"), "d");
    mkdir("plans~.dwg");
    write_file(at("plans~.dwg/p.txt"), "p");
    auto current = scan();
    ASSERT_TRUE(current);

    cache_comparator comparator(4, root, 0);
    const auto events = comparator.compare_to_events(cached.get(), current.get(), "");
    std::vector<seen> got = relative(events);
    // The disk lists a folder's entries in no fixed order: compare each folder's group as a set.
    auto group = [&](std::size_t from, std::size_t to) {
        std::vector<seen> part(got.begin() + from, got.begin() + to);
        std::sort(part.begin(), part.end(), [](const seen& a, const seen& b) { return a.path < b.path; });
        return part;
    };
    ASSERT_EQ(got.size(), 9u) << ::testing::PrintToString(got);
    EXPECT_EQ(group(0, 2), (std::vector<seen>{{"fresh.txt", 0, true, 0}, {"grow.txt", 0, true, 0}}));
    EXPECT_EQ(got[2], (seen{"gone.txt", 2, true, 0}));
    const auto middle = group(3, 8);
    EXPECT_EQ(middle, (std::vector<seen>{{"keep/added.txt", 0, true, 0},
                                         {"moved", 0, false, 7},
                                         {"moved/deeper", 0, false, 0},
                                         {"moved/deeper/d.txt", 0, true, 0},
                                         {"moved/notes.kvd_cache.txt", 0, true, 7}}));
    EXPECT_EQ(got[8], (seen{"old", 2, false, 77}));
}

// Size and date decide; the content is read only for ".mae" files or with the secure
// comparison, and a missing or different digest counts as a change.
TEST_F(CacheComparatorTest, ContentCheckOnlyWhereAsked) {
    struct row {
        const char* name;
        const char* cached_hash;
        int secure;
        bool changed;
    };
    const std::string content = "content on disk";
    const std::string disk_md5 = enginetest::md5_text(content);
    const row rows[] = {
        {"a.mae", "00000000000000000000000000000000", 0, true},
        {"a.mae", "", 0, true},
        {"b.mae", nullptr, 0, false},  // same digest
        {"a.MAE", "00000000000000000000000000000000", 0, false},
        {"a.txt", "00000000000000000000000000000000", 0, false},
        {"a.txt", "00000000000000000000000000000000", 1, true},
        {"a.txt", nullptr, 1, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " secure " + std::to_string(r.secure));
        QDir(QString::fromStdString(root)).removeRecursively();
        mkdir("");
        write_file(at(r.name), content);
        auto current = scan();
        auto cached = scan();
        ASSERT_EQ(cached->files.size(), 1u);
        cached->files[0]->hash = r.cached_hash ? r.cached_hash : disk_md5;
        kestro_test::log_capture log;
        cache_comparator comparator(4, root, r.secure);
        const auto events = comparator.compare_to_events(cached.get(), current.get(), "");
        EXPECT_EQ(events.size(), r.changed ? 1u : 0u);
        if (r.cached_hash && !*r.cached_hash) {
            EXPECT_NE(log.text().find("[CCL] Pas md5 fichier dans le cache fina=\"a.mae\""), std::string::npos);
        }
    }
}

TEST_F(CacheComparatorTest, SizeOrDateDifferenceIsAChange) {
    write_file(at("f.txt"), "12345");
    auto current = scan();
    for (int variant = 0; variant < 3; ++variant) {
        auto cached = scan();
        FileInfo* file = cached->files[0];
        if (variant == 0) file->size = 4;
        if (variant == 1) file->modification = std::string("2001-01-01 00:00:00");
        if (variant == 2) file->modification = std::string();
        cache_comparator comparator(4, root, 0);
        EXPECT_EQ(comparator.compare_to_events(cached.get(), current.get(), "").size(), 1u) << variant;
    }
    auto cached = scan();
    cache_comparator comparator(4, root, 0);
    EXPECT_TRUE(comparator.compare_to_events(cached.get(), current.get(), "").isEmpty());
    EXPECT_TRUE(comparator.compare_to_events(nullptr, current.get(), "").isEmpty());
}

// Within the same second and size, only a row that holds a part of the second decides by it: a
// row written in whole seconds (by an older version, or from a file system without parts of the
// second) leaves the file unchanged.
TEST_F(CacheComparatorTest, WithinTheSecondOnlyARecordedPartOfTheSecondDecides) {
    write_file(at("f.txt"), "12345");
    const QDateTime on_disk = QDateTime::fromMSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() * 1000 - 60'000 + 250);
    {
        QFile file(QString::fromStdString(at("f.txt")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(on_disk, QFileDevice::FileModificationTime));
    }
    auto current = scan();
    const boost::posix_time::ptime read = current->files[0]->modification.to_ptime();
    ASSERT_EQ(read.time_of_day().fractional_seconds(), 250'000);
    const boost::posix_time::ptime second = read - boost::posix_time::milliseconds(250);
    struct row {
        boost::posix_time::ptime recorded;
        bool changed;
    };
    const row rows[] = {
        {second, false},
        {read, false},
        {second + boost::posix_time::milliseconds(750), true},
        {second + boost::posix_time::seconds(1), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(boost::posix_time::to_simple_string(r.recorded));
        auto cached = scan();
        // As the row reads back from the database.
        cached->files[0]->modification = boost::posix_time::to_simple_string(r.recorded);
        cache_comparator comparator(4, root, 0);
        EXPECT_EQ(comparator.compare_to_events(cached.get(), current.get(), "").size(), r.changed ? 1u : 0u);
    }
}

// A deletion is carried whatever the length of its path: nothing has to be opened for it.
TEST_F(CacheComparatorTest, LongNonAsciiDeletionIsReported) {
    std::string name;
    while (name.size() < 300) name += "é";
    auto cached = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
    dbtest::add(cached.get(), dbtest::file_node(2, name + ".txt"));
    auto current = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
    cache_comparator comparator(4, root, 0);
    const auto events = comparator.compare_to_events(cached.get(), current.get(), "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->type, LocalElementDeleted);
    EXPECT_EQ(events[0]->path, root + "/" + name + ".txt");
}

// While long paths are off, a recorded file beyond 259 UTF-16 units cannot be reached, so its
// absence proves nothing: only the log says so. The rule counts units, not bytes, and the raw form
// has no such limit.
TEST_F(CacheComparatorTest, UnreachableLongPathIsNotADeletionWhileLongPathsAreOff) {
    struct row {
        std::string name;
        bool long_paths;
        bool reported;
    };
    std::string accented;
    while (accented.size() < 240) accented += "\xc3\xa9";
    const std::string ascii(259 - root.size(), 'n');
    const std::vector<row> rows = {
        {ascii + ".txt", false, false},
        {accented + ".txt", false, true},  // over 259 bytes, under 259 units
        {ascii + ".txt", true, true},
    };
    const std::string unreachable = "[CCL] Un fichier n'est plus accessible car son chemin d'acces est trop long fina=";
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.name.size()) + (r.long_paths ? " long paths on" : " long paths off"));
        plat::set_long_paths_enabled(r.long_paths);
        auto cached = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
        dbtest::add(cached.get(), dbtest::file_node(2, r.name));
        auto current = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
        kestro_test::log_capture log;
        cache_comparator comparator(4, root, 0);
        const auto events = comparator.compare_to_events(cached.get(), current.get(), "");
        const std::string quoted_path = "\"" + root + "/" + r.name + "\"";
        if (r.reported) {
            EXPECT_EQ(relative(events), (std::vector<seen>{{r.name, LocalElementDeleted, true, 0}}));
            EXPECT_EQ(log.text().find(unreachable), std::string::npos);
        } else {
            EXPECT_TRUE(events.isEmpty());
            EXPECT_NE(log.text().find(unreachable + quoted_path), std::string::npos);
        }
        EXPECT_EQ(comparator.compare(cached.get(), current.get(), "").size(), 1u);
    }
    plat::set_long_paths_enabled(true);
}

// The raw form: the same walk, kinds only, without markers.
TEST_F(CacheComparatorTest, RawFormListsKinds) {
    write_file(at("gone.txt"), "x");
    mkdir("old");
    auto cached = scan();
    ASSERT_TRUE(QFile::remove(QString::fromStdString(at("gone.txt"))));
    ASSERT_TRUE(QDir(QString::fromStdString(at("old"))).removeRecursively());
    mkdir("new");
    ASSERT_TRUE(plat::set_folder_mark(at("new"), 42));
    write_file(at("new/n.txt"), "n");
    auto current = scan();
    cache_comparator comparator(4, root, 0);
    const raw_event_list raw = comparator.compare(cached.get(), current.get(), "");
    std::vector<std::pair<std::string, int>> got;
    for (const auto& item : raw) {
        const auto* change = static_cast<const rawlocalevent*>(item.get());
        EXPECT_EQ(change->remote_id, 0);
        EXPECT_EQ(change->task_id(), 4);
        got.emplace_back(change->path.substr(root.size() + 1), change->kind());
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"gone.txt", 2}, {"new", 0}, {"new/n.txt", 0}, {"old", 2}}));
}

// A cache that holds one name twice in a folder (an older or damaged cache) is read as a search
// through the folder would read it: the first row of the name decides, and a name that the disk
// still holds is no deletion, whichever row carries it.
FileInfo* copy_of(const FileInfo& file, const std::string& name) {
    auto* copy = new FileInfo;
    copy->name = name;
    copy->parent = file.parent;
    copy->size = file.size;
    copy->modification = file.modification;
    copy->hash = file.hash;
    return copy;
}

TEST_F(CacheComparatorTest, OfANameCachedTwiceTheFirstRowDecides) {
    write_file(at("kept.txt"), "12345");
    write_file(at("twice.txt"), "12345");
    mkdir("dir");
    write_file(at("dir/inside.txt"), "i");
    const auto current = scan();
    ASSERT_TRUE(current);
    struct row {
        const char* name;
        bool first_row_matches;  // else the second one does
        std::size_t events;
    };
    for (const row r : {row{"the first row matches", true, 0}, row{"only the second row matches", false, 1}}) {
        SCOPED_TRACE(r.name);
        auto cached = scan();
        ASSERT_TRUE(cached);
        FileInfo* twice = *std::find_if(cached->files.begin(), cached->files.end(),
                                        [](const FileInfo* f) { return f->name == "twice.txt"; });
        auto* copy = copy_of(*twice, twice->name);
        cached->files.push_back(copy);
        (r.first_row_matches ? copy : twice)->size = 999;
        // The folder twice: the first one is walked, the second one is not deleted.
        FolderInfo* dir = cached->folders.front();
        auto* other = new FolderInfo;
        other->name = dir->name;
        other->parent = cached.get();
        other->id = 88;
        cached->folders.push_back(other);
        // A name gone from the disk, cached twice: two deletions, as two rows.
        for (int i = 0; i < 2; ++i) cached->files.push_back(copy_of(*twice, "gone.txt"));
        cache_comparator comparator(4, root, 0);
        const std::vector<seen> got = relative(comparator.compare_to_events(cached.get(), current.get(), ""));
        std::vector<seen> expected;
        if (r.events == 1) expected.push_back({"twice.txt", 0, true, 0});
        expected.push_back({"gone.txt", 2, true, 0});
        expected.push_back({"gone.txt", 2, true, 0});
        EXPECT_EQ(got, expected);
    }
}

// Walked on several threads, the comparison gives the events of a single walk, in its order,
// in both forms.
TEST_F(CacheComparatorTest, SeveralThreadsGiveTheEventsOfOneWalkInItsOrder) {
    for (int a = 0; a < 10; ++a) {
        const std::string top = "top-" + std::to_string(a);
        mkdir(top + "/kept");
        write_file(at(top + "/kept/same.txt"), "same");
        write_file(at(top + "/grows.txt"), "short");
        write_file(at(top + "/goes.txt"), "bye");
        mkdir(top + "/old");
    }
    auto cached = scan();
    ASSERT_TRUE(cached);
    for (int a = 0; a < 10; a += 2) {
        const std::string top = "top-" + std::to_string(a);
        write_file(at(top + "/grows.txt"), "much longer now");
        ASSERT_TRUE(QFile::remove(QString::fromStdString(at(top + "/goes.txt"))));
        ASSERT_TRUE(QDir(QString::fromStdString(at(top + "/old"))).removeRecursively());
        mkdir(top + "/fresh");
        write_file(at(top + "/fresh/f.txt"), "f");
        write_file(at(top + "/kept/added.txt"), "added");
    }
    mkdir("top-new/inner");
    ASSERT_TRUE(QDir(QString::fromStdString(at("top-9"))).removeRecursively());
    auto current = scan();
    ASSERT_TRUE(current);

    std::vector<seen> events[2];
    std::vector<std::pair<std::string, int>> raw[2];
    for (const std::size_t threads : {1u, 8u}) {
        const int i = threads == 1 ? 0 : 1;
        cache_comparator::set_walk_threads(threads);
        cache_comparator comparator(4, root, 0);
        events[i] = relative(comparator.compare_to_events(cached.get(), current.get(), ""));
        for (const auto& item : comparator.compare(cached.get(), current.get(), ""))
            raw[i].emplace_back(static_cast<const rawlocalevent*>(item.get())->path, item->kind());
    }
    cache_comparator::set_walk_threads(0);
    EXPECT_EQ(events[1], events[0]);
    EXPECT_EQ(raw[1], raw[0]);
    EXPECT_EQ(events[0].size(), 5u * 6 + 2 + 1) << ::testing::PrintToString(events[0]);
}

// An entry of an unfiltered tree that the filters refuse still holds its name: the cached row of
// that name is no deletion.
TEST_F(CacheComparatorTest, ARefusedEntryKeepsItsCachedRowFromBeingADeletion) {
    write_file(at("hidden.txt"), "h");
    ASSERT_TRUE(plat::set_hidden_attribute(at("hidden.txt"), true));
    auto current = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
    auto cached = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
    for (FolderInfo* tree : {current.get(), cached.get()}) {
        dbtest::add(tree, dbtest::file_node(3, "hidden.txt"));
        dbtest::add(tree, dbtest::file_node(4, "desktop.ini"));
    }
    cache_comparator comparator(4, root, 0);
    EXPECT_EQ(relative(comparator.compare_to_events(cached.get(), current.get(), "")), std::vector<seen>{});
}

// The path filters decide the same whether the scan applied them or the walk does: a scanned
// tree walked without them gives the events of one walked with them. A tree that no scan made
// is still filtered by the walk.
TEST_F(CacheComparatorTest, ScannedTreeNeedsNoSecondFilter) {
    write_file(at("plain.txt"), "p");
    write_file(at("hidden.txt"), "h");
    write_file(at("~$report.docx"), "office lock");
    write_file(at("desktop.ini"), "d");
    write_file(at("a.kvd_cache"), "");
    mkdir("shown");
    write_file(at("shown/inner.txt"), "i");
    mkdir("veiled");
    write_file(at("veiled/inside.txt"), "v");
    mkdir("plans~.dwg");
    write_file(at("plans~.dwg/p.txt"), "p");
    for (const char* hidden : {"hidden.txt", "~$report.docx", "veiled"})
        ASSERT_TRUE(plat::set_hidden_attribute(at(hidden), true)) << hidden;

    auto current = scan();
    ASSERT_TRUE(current);
    auto sorted = [&](const QList<SharedLocalEvent>& events) {
        std::vector<seen> got = relative(events);
        std::sort(got.begin(), got.end(), [](const seen& a, const seen& b) { return a.path < b.path; });
        return got;
    };
    const std::vector<seen> expected = {{"plain.txt", 0, true, 0},
                                        {"shown", 0, false, 0},
                                        {"shown/inner.txt", 0, true, 0},
                                        {"~$report.docx", 0, true, 0}};
    for (const auto kind :
         {cache_comparator::current_tree::scanned, cache_comparator::current_tree::unfiltered}) {
        SCOPED_TRACE(kind == cache_comparator::current_tree::scanned ? "scanned" : "unfiltered");
        auto cached = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
        cache_comparator comparator(4, root, 0, kind);
        EXPECT_EQ(sorted(comparator.compare_to_events(cached.get(), current.get(), "")), expected);
    }

    auto built = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
    dbtest::add(built.get(), dbtest::file_node(2, "plain.txt"));
    dbtest::add(built.get(), dbtest::file_node(3, "hidden.txt"));
    dbtest::add(built.get(), dbtest::file_node(4, "desktop.ini"));
    auto cached = std::unique_ptr<FolderInfo>(dbtest::folder_node(1, ""));
    cache_comparator comparator(4, root, 0);
    EXPECT_EQ(sorted(comparator.compare_to_events(cached.get(), built.get(), "")),
              (std::vector<seen>{{"plain.txt", 0, true, 0}}));
}

}  // namespace
