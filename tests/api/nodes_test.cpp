/*
 * Checks the in-memory file and folder records and the local_tree functions that put them on disk.
 * A folder owns its children through raw pointers and deletes them with itself, so the tests
 * allocate children with new and never free them. Placing a tree takes two steps: set_local_path
 * or set_parent_path derives the local paths from the names, then create_locally makes the files
 * and folders at those paths. Names that are not single path components get no path in the first
 * step and are refused in the second.
 */
#include "api/local_tree.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdint>
#include <memory>
#include <type_traits>

namespace {

TEST(NodesTest, InitialValues) {
    const FileInfo file;
    EXPECT_EQ(file.name, "");
    EXPECT_EQ(file.id, 0);
    EXPECT_EQ(file.parent_id, 0);
    EXPECT_EQ(file.parent, nullptr);
    EXPECT_TRUE(file.local_path.isEmpty());
    // All rights start as granted, so code that fills a record has to take away the ones that are
    // denied.
    EXPECT_TRUE(file.can_download && file.can_read && file.can_write && file.can_edit &&
                file.can_delete && file.can_share);
    EXPECT_FALSE(file.creation.isValid());
    EXPECT_TRUE(file.guid.isEmpty());
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(file.hash, "");
    EXPECT_EQ(file.lock, nullptr);

    FolderInfo folder;
    EXPECT_EQ(folder.id, 0);
    EXPECT_EQ(folder.flags, 0);
    EXPECT_EQ(folder.nb_d_folders, 0);
    EXPECT_EQ(folder.size, 0u);
    EXPECT_EQ(folder.sync_type, 0);
    EXPECT_TRUE(folder.folders.empty());
    EXPECT_TRUE(folder.files.empty());
    EXPECT_TRUE(folder.path.isEmpty());
    EXPECT_TRUE(folder.owner_id.isEmpty());
    EXPECT_EQ(folder.modification.to_string(), "not-a-date-time");
}

TEST(NodesTest, IdsKeepSixtyFourBits) {
    // Platform ids are signed 64-bit end to end: a narrower field would rename, delete or
    // download the wrong object.
    static_assert(std::is_same_v<decltype(BaseFileInfo::id), std::int64_t>);
    static_assert(std::is_same_v<decltype(BaseFileInfo::parent_id), std::int64_t>);
    static_assert(std::is_same_v<decltype(FileInfo::size), std::uint64_t>);
    static_assert(std::is_same_v<decltype(FolderInfo::size), std::uint64_t>);
    FileInfo file;
    // Cut to 32 bits, this id would become -16, and 5000000000 below would become 705032704.
    file.id = 0x7FFFFFFFFFFFFFF0LL;
    file.parent_id = 5000000000LL;
    EXPECT_EQ(file.id, 0x7FFFFFFFFFFFFFF0LL);
    EXPECT_EQ(file.parent_id, 5000000000LL);
}

// Counts the nodes a folder destroys.
int destroyed = 0;
// The override compiles only while the base destructor is virtual, which deleting through a base
// pointer depends on.
struct counted_file : FileInfo {
    ~counted_file() override { ++destroyed; }
};
struct counted_folder : FolderInfo {
    ~counted_folder() override { ++destroyed; }
};

TEST(NodesTest, AFolderDestroysItsWholeSubtree) {
    // The counter is a global that outlives the test, so a repeated run in the same process has to
    // start from zero.
    destroyed = 0;
    auto* top = new counted_folder;
    auto* sub = new counted_folder;
    sub->parent = top;
    top->folders.push_back(sub);
    for (FolderInfo* f : {static_cast<FolderInfo*>(top), static_cast<FolderInfo*>(sub)}) {
        auto* file = new counted_file;
        file->parent = f;
        file->lock = new lockinfo{"42", "owner", true, false};
        f->files.push_back(file);
    }
    BaseFileInfo* base = top;
    EXPECT_NE(dynamic_cast<FolderInfo*>(base), nullptr);
    EXPECT_EQ(dynamic_cast<FileInfo*>(base), nullptr);
    // Deletes through the base type. The count of 4 is two folders and the one file in each, so
    // both the nested folder and its file were reached.
    delete base;
    EXPECT_EQ(destroyed, 4);
}

TEST(NodesTest, SetLocalPath) {
    // The top folder may live on the stack because nobody deletes it, but its children must come
    // from new, since its destructor deletes them.
    FolderInfo top;
    top.name = "old";
    auto* sub = new FolderInfo;
    sub->name = "Sub \xc3\xa9";
    sub->parent = &top;
    top.folders.push_back(sub);
    auto* file = new FileInfo;
    file->name = "f'1.txt";
    top.files.push_back(file);
    auto* deep = new FileInfo;
    deep->name = "deep";
    sub->files.push_back(deep);

    // With false only the top folder changes: it takes the path, and its name becomes the last
    // component. With true the paths of everything below are derived from it as well.
    local_tree::set_local_path(top, "/data/Sync Root", false);
    EXPECT_EQ(top.name, "Sync Root");
    EXPECT_EQ(top.local_path, "/data/Sync Root");
    EXPECT_TRUE(file->local_path.isEmpty());

    local_tree::set_local_path(top, "/data/Other", true);
    EXPECT_EQ(top.name, "Other");
    // Names are UTF-8 bytes while paths are QString, so the expected path has to be decoded from
    // UTF-8 to match.
    EXPECT_EQ(sub->local_path, QString::fromUtf8("/data/Other/Sub \xc3\xa9"));
    EXPECT_EQ(file->local_path, "/data/Other/f'1.txt");
    EXPECT_EQ(deep->local_path, QString::fromUtf8("/data/Other/Sub \xc3\xa9/deep"));
}

TEST(NodesTest, CreateLocallyStopsAtTheFirstFailure) {
    const QString root = QString::fromStdString(kestro_test::make_temp_dir("nodes")) + "/tree";
    FolderInfo top;
    auto* first = new FileInfo;
    first->name = "first.txt";
    auto* second = new FileInfo;
    second->name = "second.txt";
    // The order matters: files are created in list order and before the subfolders, so a failure
    // at the second file leaves first.txt on disk and sub never made.
    top.files = {first, second};
    auto* sub = new FolderInfo;
    sub->name = "sub";
    top.folders.push_back(sub);
    local_tree::set_local_path(top, root, true);
    // A folder where the second file should be: the file cannot be created.
    ASSERT_TRUE(QDir().mkpath(root + "/second.txt"));

    EXPECT_FALSE(local_tree::create_locally(top));
    EXPECT_TRUE(QDir(root).exists());
    EXPECT_TRUE(QFile::exists(root + "/first.txt"));
    EXPECT_FALSE(QDir(root + "/sub").exists());

    ASSERT_TRUE(QDir(root + "/second.txt").removeRecursively());
    // The second run meets first.txt from the first one. An existing file is no failure, so
    // creation can simply be repeated once the obstacle is gone.
    EXPECT_TRUE(local_tree::create_locally(top));
    EXPECT_TRUE(QDir(root + "/sub").exists());
}

TEST(NodesTest, CreatingAnExistingFileKeepsItsContent) {
    const QString dir = QString::fromStdString(kestro_test::make_temp_dir("nodes"));
    FileInfo file;
    file.name = "kept.txt";
    local_tree::set_parent_path(file, dir + "/a/b");
    ASSERT_TRUE(local_tree::create_locally(file));  // parents created
    {
        // The inner scope closes the file, which flushes the written content before the path is
        // used again.
        QFile f(file.local_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
    }
    EXPECT_TRUE(local_tree::create_locally(file));
    QFile f(file.local_path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("content"));
}

TEST(NodesTest, RemoteNamesThatAreNotSingleNamesNeverBecomeLocalPaths) {
    const QString root = QString::fromStdString(kestro_test::make_temp_dir("names")) + "/root";
    FolderInfo top;
    auto* escape = new FolderInfo;
    escape->name = "..";
    auto* inside = new FileInfo;
    inside->name = "victim.txt";
    escape->files.push_back(inside);
    top.folders.push_back(escape);
    // Covers both kinds of separator, an absolute path, the current directory and the empty name.
    const char* bad_files[] = {"a/../../x", "..\\x", "/etc/passwd", ".", ""};
    for (const char* name : bad_files) {
        auto* file = new FileInfo;
        file->name = name;
        top.files.push_back(file);
    }
    auto* good = new FileInfo;
    good->name = "ok.txt";
    top.files.push_back(good);
    local_tree::set_local_path(top, root, true);
    EXPECT_TRUE(escape->local_path.isEmpty());
    // The child's own name is fine. It gets no path because its folder has none, so a bad folder
    // name shuts out everything below it.
    EXPECT_TRUE(inside->local_path.isEmpty());
    // The bound leaves out the last element, which is the valid file checked on its own below.
    for (std::size_t i = 0; i + 1 < top.files.size(); ++i)
        EXPECT_TRUE(top.files[i]->local_path.isEmpty()) << top.files[i]->name;
    EXPECT_EQ(good->local_path, root + "/ok.txt");

    // Even with a path set by hand, an invalid name is refused and nothing is written.
    escape->local_path = root + "/..";
    EXPECT_FALSE(local_tree::create_locally(*escape));
    EXPECT_FALSE(QFile::exists(root + "/../victim.txt"));
    // A final dot or space is refused too; Windows would drop it and so reach a different name.
    for (const char* name : {"trailing.", "trailing "}) {
        FileInfo file;
        file.name = name;
        local_tree::set_parent_path(file, root);
        EXPECT_FALSE(local_tree::create_locally(file)) << name;
        EXPECT_FALSE(QFile::exists(file.local_path)) << name;
    }
    EXPECT_TRUE(local_tree::is_valid_remote_name("a b.txt"));
    // The explicit length keeps the zero byte in the string. Without it the constructor would stop
    // at "a", which is a valid name.
    EXPECT_FALSE(local_tree::is_valid_remote_name(std::string("a\0b", 3)));
}

}  // namespace
