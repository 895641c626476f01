// Reading a prepared folder into the tree model: names left out, hidden entries, unreadable
// folders, links that loop, and the search for paths too long.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/datetimevalue.h"
#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "filesystem/fs_test_support.h"
#include "filesystem/local_folder_scan.h"
#include "support/without_permission_override.h"
#include "platform/hidden_attribute.h"
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <map>
#include <set>

#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

namespace {

using fs_test::write_file;

// Prepares small folders on disk, hides, links or locks parts of them, and compares the tree that
// the scan returns with the entries it should hold, along with the lists of left-out paths, the
// log lines and the notices. A second fixture gives trees built in memory to the search for paths
// too long, which needs no such folders on disk. The message queue, the error manager, the thread
// count and the long-path switch outlive a single test, so the tests that raise notices or change
// a setting put things back afterwards.
constexpr long fixed_mtime = 1700000123;  // 2023-11-14 22:15:23 UTC

// The mode given to mkdir is reduced by the process's umask, so chmod sets the exact bits
// afterwards. A failed ASSERT here leaves only this helper; the calling test goes on, marked as
// failed.
void make_dir(const std::string& path, unsigned mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The target is stored as written and need not exist. A relative one such as ".." is resolved from
// the folder that holds the link, not from the working directory.
void make_link(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

void hide(const std::string& path) { ASSERT_TRUE(plat::set_hidden_attribute(path, true)) << path; }

// A set, because these checks are about which names are present; the order of the files is
// compared separately, in the test with several threads.
std::set<std::string> names_of_files(const FolderInfo& folder) {
    std::set<std::string> out;
    for (const FileInfo* f : folder.files) out.insert(f->name);
    return out;
}

// The pointers lead into the tree that was passed in, so the map is usable only while that tree
// lives.
std::map<std::string, const FolderInfo*> folders_of(const FolderInfo& folder) {
    std::map<std::string, const FolderInfo*> out;
    for (const FolderInfo* f : folder.folders) out[f->name] = f;
    return out;
}

// The scanned folder lies one level below the temporary folder, which leaves room beside it for
// link targets and for other folders to scan that must not turn up in the tree of root.
class LocalScan : public ::testing::Test {
protected:
    void SetUp() override {
        base = kestro_test::make_temp_dir("scan");
        root = base + "/Sync";
        make_dir(root);
    }
    // GoogleTest runs this even after a fatal assertion in the test body, so the permissions come
    // back when a test stops early.
    void TearDown() override {
        // Let the sandbox clean-up enter the folders the tests locked.
        for (const auto& dir : locked) ::chmod(dir.c_str(), 0755);
    }
    // For folders whose mode would keep the clean-up out; whoever narrows a mode by hand must add
    // the path to locked as well.
    void lock_away(const std::string& dir, unsigned mode) {
        make_dir(dir, mode);
        locked.push_back(dir);
    }

    std::string base;
    std::string root;
    std::vector<std::string> locked;
};

TEST_F(LocalScan, LeavesOutNeverSynchronisedAndHiddenNamesButKeepsLockFiles) {
    // Case matters: Thumbs.db is left out while thumbs.db stays. A leading dot does not count as
    // hidden, so .bashrc stays. Of the four files given the hidden attribute below, only
    // ~$doc.docx and .~lock.b.ods# are kept; ~$old.xls starts like a lock file and is still left
    // out.
    const std::map<std::string, bool> files = {
        // name, expected in the tree
        {"a.txt", true},          {"Thumbs.db", false},       {"thumbs.db", true},
        {"desktop.ini", false},   {"x.kvd_cache", false},     {"drawing~.dwg", false},
        {"line\r", false},        {"back\\slash.txt", false}, {".bashrc", true},
        {"hidden.txt", false},    {"~$doc.docx", true},       {".~lock.b.ods#", true},
        {"~$old.xls", false},     {"0A1B2C3D", true},
    };
    for (const auto& f : files) write_file(root + "/" + f.first, "12345");
    for (const char* hidden : {"hidden.txt", "~$doc.docx", ".~lock.b.ods#", "~$old.xls"}) hide(root + "/" + hidden);
    make_dir(root + "/sub");
    write_file(root + "/sub/b.txt", "xy");
    make_dir(root + "/hiddendir");
    write_file(root + "/hiddendir/inside.txt");
    hide(root + "/hiddendir");
    make_dir(root + "/odd\\folder");
    // The first value is the access time, the second the modification time; the latter is what the
    // node's field is checked against.
    const struct utimbuf times { fixed_mtime, fixed_mtime };
    ASSERT_EQ(::utime((root + "/a.txt").c_str(), &times), 0);

    fs_test::log_capture log;
    std::vector<std::string> unsyncable;
    const auto tree = scan_local_folder_utf8(root, &unsyncable);
    ASSERT_TRUE(tree);

    std::set<std::string> expected;
    for (const auto& f : files) {
        if (f.second) expected.insert(f.first);
    }
    EXPECT_EQ(names_of_files(*tree), expected);
    const auto folders = folders_of(*tree);
    ASSERT_EQ(folders.size(), 1u) << "the hidden folder and the folder the platform cannot name are missing";
    EXPECT_EQ(names_of_files(*folders.at("sub")), std::set<std::string>{"b.txt"});
    // Only the two names with a backslash are handed back. The other left-out entries, even the
    // name ending in a carriage return, are missing from the tree without being listed here.
    EXPECT_EQ(std::set<std::string>(unsyncable.begin(), unsyncable.end()),
              (std::set<std::string>{root + "/back\\slash.txt", root + "/odd\\folder"}));

    // The nodes' fields.
    EXPECT_EQ(tree->name, "Sync");
    EXPECT_EQ(tree->local_path.toStdString(), root);
    EXPECT_EQ(tree->parent, nullptr);
    EXPECT_EQ(tree->id, 0);
    const FolderInfo* sub = folders.at("sub");
    EXPECT_EQ(sub->parent, tree.get());
    EXPECT_EQ(sub->local_path.toStdString(), root + "/sub");
    for (const FileInfo* f : tree->files) {
        EXPECT_EQ(f->parent, tree.get());
        EXPECT_EQ(f->local_path.toStdString(), root + "/" + f->name);
        // Every file directly in root was written with the five bytes "12345".
        EXPECT_EQ(f->size, 5u);
        if (f->name == "a.txt") {
            datetimevalue when = f->modification;
            EXPECT_EQ(boost::posix_time::to_simple_string(when.to_ptime()), "2023-Nov-14 22:15:23")
                << "whole seconds since 1970, no time-zone shift";
        }
    }
    EXPECT_EQ(sub->files.at(0)->size, 2u);

    const std::string text = log.text();
    EXPECT_NE(text.find("[API] fona=" + root + "/hiddendir Folder is ignored for upload"), std::string::npos) << text;
    EXPECT_NE(text.find("[API] fona=" + root + "/odd\\folder Folder is ignored for upload"), std::string::npos);
}

// The files of a folder-marker name are handed back, at every depth, and are in no tree.
TEST_F(LocalScan, TheFilesOfAMarkerNameAreHandedBackAndLeftOut) {
    make_dir(root + "/sub");
    for (const char* file :
         {"/.42.kvd_cache", "/sub/.7.kvd_cache", "/sub/x.kvd_cache", "/sub/notes.kvd_cache.txt"})
        write_file(root + file, "");
    std::vector<std::string> markers;
    const auto tree = scan_local_folder_utf8(root, nullptr, &markers);
    ASSERT_TRUE(tree);
    // The ending decides, not the leading dot: x.kvd_cache is a marker too, while
    // notes.kvd_cache.txt has the text only in its middle and stays an ordinary file of the tree.
    EXPECT_EQ(std::set<std::string>(markers.begin(), markers.end()),
              (std::set<std::string>{root + "/.42.kvd_cache", root + "/sub/.7.kvd_cache",
                                     root + "/sub/x.kvd_cache"}));
    EXPECT_EQ(names_of_files(*tree), std::set<std::string>{});
    const FolderInfo* sub = folders_of(*tree).at("sub");
    EXPECT_EQ(names_of_files(*sub), std::set<std::string>{"notes.kvd_cache.txt"});
}

TEST_F(LocalScan, NamesThePlatformCannotHoldAreShownOncePerFolder) {
    make_dir(root + "/docs");
    make_dir(root + "/pics");
    write_file(root + "/docs/a\\b.txt");
    write_file(root + "/docs/c\\d.txt");
    write_file(root + "/pics/e\\f.txt");
    std::vector<std::string> unsyncable;
    ASSERT_TRUE(scan_local_folder_utf8(root, &unsyncable));
    // Three paths go in and two notices come out, because a notice names the folder that holds the
    // entry: a\b.txt and c\d.txt both end up as /docs, and e\f.txt as /pics.
    for (const auto& path : unsyncable) error_manager::instance()->add_invalid_local_name_error(path, 1);
    const auto notices = msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
    std::set<std::string> shown;
    for (const auto& n : notices) shown.insert(n->get<std::string>(ERROR_NOTIF_OBJ));
    // The count is checked apart from the set, which would swallow a second notice for the same
    // folder.
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(shown, (std::set<std::string>{root + "/docs", root + "/pics"}));
    error_manager::destroy_instance();
}

TEST_F(LocalScan, UnreadableFoldersAreLeftOutAndTheirSiblingsStillRead) {
    make_dir(root + "/before");
    write_file(root + "/before/1.txt");
    // Without read permission the folder cannot even be listed, unlike nolook below, whose names
    // can be read but whose entries cannot be examined for lack of the search bit.
    lock_away(root + "/closed", 0000);
    make_dir(root + "/nolook");
    write_file(root + "/nolook/hidden-by-mode.txt");
    ::chmod((root + "/nolook").c_str(), 0644);  // listable, but its entries cannot be looked at
    locked.push_back(root + "/nolook");
    make_dir(root + "/after");
    write_file(root + "/after/2.txt");
    write_file(root + "/top.txt");

    fs_test::log_capture log;
    std::unique_ptr<FolderInfo> tree;
    // A privileged user passes over permission bits, and then both folders would read normally;
    // the scan therefore runs with that override taken away.
    kestro_test::run_without_permission_override([&] { tree = scan_local_folder_utf8(root); });
    ASSERT_TRUE(tree);
    const auto folders = folders_of(*tree);
    EXPECT_EQ(folders.count("closed"), 0u);
    ASSERT_EQ(folders.count("before"), 1u);
    ASSERT_EQ(folders.count("after"), 1u);
    EXPECT_EQ(names_of_files(*folders.at("after")), std::set<std::string>{"2.txt"});
    // Listing this folder worked, so it keeps its node, only without the file that could not be
    // examined. A folder that cannot be listed, such as closed, gets no node at all.
    ASSERT_EQ(folders.count("nolook"), 1u);
    EXPECT_TRUE(folders.at("nolook")->files.empty());
    EXPECT_EQ(names_of_files(*tree), std::set<std::string>{"top.txt"});

    const std::string text = log.text();
    const auto& catalogue = *translations::instance();
    EXPECT_NE(text.find(catalogue.tr("TL2_LOCAL_LISTING_ERROR", "API", root + "/closed", "Permission denied")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(catalogue.tr("TL2_PATH_ACCESS_ERROR", root + "/nolook/hidden-by-mode.txt",
                                     "Impossible de récuperer les informations du path car il n'existe pas")),
              std::string::npos);
}

// A link inside the folder is never followed, whatever it points at (a parent, the folder
// itself, a folder or a file outside, nothing): each is left out with one log line and one entry
// in the error list, however often the folder is read. The folder itself may be a link.
TEST_F(LocalScan, LinksAreNeverFollowedAndEachIsReportedOnce) {
    make_dir(root + "/sub");
    write_file(root + "/sub/b.txt");
    // Following any of these three would lead back to a folder that contains the link, and the
    // scan would go round without end.
    make_link("..", root + "/sub/up");
    make_link(".", root + "/sub/here");
    make_link(root, root + "/sub/absolute");
    make_dir(base + "/elsewhere");
    write_file(base + "/elsewhere/e.txt");
    make_link(base + "/elsewhere", root + "/linked");
    make_link(base + "/elsewhere/e.txt", root + "/file-link");
    make_link(base + "/nothing-there", root + "/dangling");
    // A pipe is neither a file nor a folder, so it must be missing from the tree. It is not in the
    // links list either, so the comparison at the end also shows that no such notice was raised
    // for it.
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
    const std::vector<std::string> links{root + "/sub/up",  root + "/sub/here", root + "/sub/absolute",
                                         root + "/linked",  root + "/file-link", root + "/dangling"};
    msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);

    fs_test::log_capture log;
    // The second pass meets the same links again; the log is read only after both, so a link
    // reported once per scan would show up twice.
    for (int pass = 0; pass < 2; ++pass) {
        const auto tree = scan_local_folder_utf8(root);
        ASSERT_TRUE(tree);
        const auto folders = folders_of(*tree);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(folders.at("sub")->folders.empty());
        EXPECT_EQ(names_of_files(*folders.at("sub")), std::set<std::string>{"b.txt"});
        EXPECT_TRUE(names_of_files(*tree).empty()) << "no link, no pipe";
    }
    const std::string text = log.text();
    for (const std::string& link : links) {
        const std::string line = "fina=\"" + link + "\" Lien symbolique ignore";
        const auto first = text.find(line);
        EXPECT_NE(first, std::string::npos) << link;
        // The search resumes one character after the first hit and so finds only a second copy. If
        // there was no first hit, npos + 1 wraps to 0, the whole text is searched again and only
        // the check above fails.
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << link << " reported twice";
    }
    std::set<std::string> listed;
    for (const auto& notice : msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP)) {
        // Notices of other types may be in the same group; only those of this type are expected to
        // carry a reason in their second object.
        if (notice->get<error_type::error_type>(ERROR_NOTIF_TYPE) != error_type::local_safety) continue;
        EXPECT_EQ(notice->get<local_safety_reason::local_safety_reason>(ERROR_NOTIF_OBJ2),
                  local_safety_reason::symbolic_link);
        listed.insert(notice->get<std::string>(ERROR_NOTIF_OBJ));
    }
    EXPECT_EQ(listed, std::set<std::string>(links.begin(), links.end()));

    // The rule against following links is for entries inside the folder: here the scan starts at a
    // link to root and must find sub as before.
    make_link(root, base + "/reached-through-a-link");
    const auto through = scan_local_folder_utf8(base + "/reached-through-a-link");
    ASSERT_TRUE(through);
    EXPECT_EQ(folders_of(*through).size(), 1u);
    error_manager::destroy_instance();
}

TEST_F(LocalScan, TheScannedFolderItselfMustBeAFolderThatIsSynchronised) {
    // These lie beside root because each is handed to the scan as its starting folder. Together
    // they cover a path that is not there, a plain file, a name that is left out and a hidden
    // folder.
    write_file(base + "/plain.txt");
    make_dir(base + "/Thumbs.db");
    make_dir(base + "/secret");
    hide(base + "/secret");

    fs_test::log_capture log;
    EXPECT_FALSE(scan_local_folder_utf8(base + "/missing"));
    EXPECT_FALSE(scan_local_folder_utf8(base + "/plain.txt"));
    EXPECT_FALSE(scan_local_folder_utf8(base + "/Thumbs.db"));
    EXPECT_FALSE(scan_local_folder(QString::fromStdString(base + "/secret"), nullptr));
    const std::string text = log.text();
    const auto& catalogue = *translations::instance();
    EXPECT_NE(text.find(catalogue.tr("TL2_FOLDER_NOT_FOUND", base + "/missing")), std::string::npos) << text;
    EXPECT_NE(text.find(catalogue.tr("TL2_INVALID_FOLDER", base + "/plain.txt")), std::string::npos);
    EXPECT_NE(text.find("[API] fona=" + base + "/Thumbs.db Folder is ignored for upload"), std::string::npos);
    EXPECT_NE(text.find("[API] fona=" + base + "/secret Folder is ignored for upload"), std::string::npos);

    // The caller may hand in the node above. The scanned folder then points to it and takes over
    // its id, whereas without one the parent is null, as the first test checks.
    FolderInfo parent;
    parent.id = 0;
    const auto child = scan_local_folder(QString::fromStdString(root), &parent);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parent, &parent);
    EXPECT_EQ(child->parent_id, 0);
}

// Every node of a tree in its order, one line each, with what the scan reads.
void describe(const FolderInfo& folder, const std::string& indent, std::string& out) {
    // Path, size, time and parent all go into the text, so a difference in any of them between two
    // trees makes the strings differ.
    out += indent + "[" + folder.name + "] " + folder.local_path.toStdString() + "\n";
    for (const FileInfo* file : folder.files)
        out += indent + "  " + file->name + " " + std::to_string(file->size) + " " +
               boost::posix_time::to_iso_string(datetimevalue(file->modification).to_ptime()) + " " +
               file->local_path.toStdString() + (file->parent == &folder ? "" : " wrong parent") + "\n";
    // Folders follow files, each list in its stored order and each level indented by two more
    // spaces, so a changed order or depth shows as well.
    for (const FolderInfo* sub : folder.folders) {
        if (sub->parent != &folder) out += indent + "  wrong parent\n";
        describe(*sub, indent + "  ", out);
    }
}

// Read by several threads, a tree comes out as one thread reads it: the same nodes in the same
// order, and the same folders left out (hidden, unreadable, links).
TEST_F(LocalScan, SeveralThreadsMakeTheTreeOneThreadMakes) {
    for (int a = 0; a < 12; ++a) {
        const std::string top = root + "/top-" + std::to_string(a);
        make_dir(top);
        for (int b = 0; b < 5; ++b) {
            const std::string mid = top + "/mid-" + std::to_string(b);
            make_dir(mid);
            // Sizes run from 0 bytes (f0 in mid-0) to 7 (f3 in mid-4), so files of the same name
            // in neighbouring folders differ by more than their path.
            for (int f = 0; f < 4; ++f) write_file(mid + "/f" + std::to_string(f) + ".txt", std::string(f + b, 'x'));
        }
        write_file(top + "/here.txt", "here");
    }
    // One branch goes deeper than the rest, so the work is uneven between the top folders.
    make_dir(root + "/top-3/mid-2/deep");
    make_dir(root + "/top-3/mid-2/deep/deeper");
    write_file(root + "/top-3/mid-2/deep/deeper/last.txt", "last");
    hide(root + "/top-4");
    make_link(root + "/top-5", root + "/top-6/link");
    lock_away(root + "/top-7/closed", 0000);

    std::string one_thread;
    std::string eight_threads;
    kestro_test::run_without_permission_override([&] {
        set_local_scan_threads(1);
        const auto alone = scan_local_folder_utf8(root);
        set_local_scan_threads(8);
        const auto together = scan_local_folder_utf8(root);
        // The thread count outlives the scan, so it is set back before the assertions, which may
        // leave the lambda early.
        set_local_scan_threads(0);
        ASSERT_TRUE(alone);
        ASSERT_TRUE(together);
        describe(*alone, "", one_thread);
        describe(*together, "", eight_threads);
    });
    EXPECT_EQ(eight_threads, one_thread);
    // Two empty descriptions would be equal too. Finding the deepest file shows that the scan
    // really went down the tree, and the checks after it show that the hidden folder, the
    // unreadable one and the link are in neither description.
    EXPECT_NE(one_thread.find("last.txt"), std::string::npos);
    EXPECT_EQ(one_thread.find("top-4"), std::string::npos);
    EXPECT_EQ(one_thread.find("closed"), std::string::npos);
    EXPECT_EQ(one_thread.find("link"), std::string::npos);
}

// A tree in memory: /base with short.txt, A×200 holding B×100, C×250 holding D×10 holding e.
std::unique_ptr<FolderInfo> long_tree() {
    auto root = std::make_unique<FolderInfo>();
    // Only the name and the parent are filled in, not the local path, so the search has to put its
    // paths together from the base it is given and the names on the way down.
    auto add_folder = [](FolderInfo& parent, const std::string& name) {
        auto* f = new FolderInfo;
        f->name = name;
        f->parent = &parent;
        parent.folders.push_back(f);
        return f;
    };
    auto add_file = [](FolderInfo& parent, const std::string& name) {
        auto* f = new FileInfo;
        f->name = name;
        f->parent = &parent;
        parent.files.push_back(f);
    };
    add_file(*root, "short.txt");
    add_file(*add_folder(*root, std::string(200, 'A')), std::string(100, 'B'));
    add_file(*add_folder(*add_folder(*root, std::string(250, 'C')), std::string(10, 'D')), "e");
    return root;
}

// The switch applies to the whole process, so it is turned on again after each test, whatever the
// test set.
class TooLongPaths : public ::testing::Test {
protected:
    void TearDown() override { plat::set_long_paths_enabled(true); }
};

TEST_F(TooLongPaths, EveryPathBeyondTheLimitParentsBeforeTheirContents) {
    plat::set_long_paths_enabled(false);
    const auto tree = long_tree();
    std::vector<std::string> found;
    EXPECT_TRUE(collect_too_long_paths(*tree, "/base", &found));
    // Counted with /base/ as 6 characters: A/B makes 6 + 200 + 1 + 100 = 307, C alone 256, C/D 267
    // and C/D/e 269. C is not in the result and C/D is, so the limit lies between these two
    // lengths.
    const std::string a(200, 'A'), b(100, 'B'), c(250, 'C'), d(10, 'D');
    EXPECT_EQ(found, (std::vector<std::string>{"/base/" + a + "/" + b, "/base/" + c + "/" + d,
                                               "/base/" + c + "/" + d + "/e"}));
    // The list is optional; without one the answer is only whether there is such a path.
    EXPECT_TRUE(collect_too_long_paths(*tree, "/base", nullptr));
    // The path passed in stands for the node itself, so the 200 letters of its name do not count:
    // /b plus a separator and 100 letters is 103 characters.
    EXPECT_FALSE(collect_too_long_paths(*tree->folders.at(0), "/b", nullptr)) << "the same subtree higher up";

    FolderInfo small;
    EXPECT_FALSE(collect_too_long_paths(small, "/base", &found));
    std::vector<std::string> root_only;
    // This node has no children; its own path of 301 characters is what is found.
    EXPECT_TRUE(collect_too_long_paths(small, "/" + std::string(300, 'x'), &root_only));
    EXPECT_EQ(root_only.size(), 1u) << "the node's own path first";
}

TEST_F(TooLongPaths, NothingIsTooLongWhileLongPathsAreOn) {
    plat::set_long_paths_enabled(true);
    const auto tree = long_tree();
    std::vector<std::string> found;
    // With the switch off, the base of 301 characters alone would be enough for a hit, and
    // everything below it too.
    EXPECT_FALSE(collect_too_long_paths(*tree, "/" + std::string(300, 'x'), &found));
    EXPECT_TRUE(found.empty());
}

}  // namespace
