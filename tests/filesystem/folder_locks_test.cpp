// The registry of held sync-root folders.

#include "filesystem/folder_lock_registry.h"

#include "filesystem/fs_test_support.h"
#include "filesystem/genericfilesystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Exercises the registry that holds folders by their path, first alone, then raced by threads,
// then together with the layer's move. The tests work in temporary folders of their own but share
// one registry instance, so a test that still holds a folder at its end unlocks it before
// returning.
TEST(FolderLocks, OneEntryPerFolder) {
    auto& registry = folder_lock_registry::instance();
    const std::string dir = kestro_test::make_temp_dir("lock");
    fs::create_directories(dir + "/a/b");

    EXPECT_TRUE(registry.lock(dir + "//a//b"));
    EXPECT_FALSE(registry.lock(dir + "/a/b")) << "the same folder, written another way";
    EXPECT_TRUE(registry.unlock(dir + "/a/b"));
    EXPECT_FALSE(registry.unlock(dir + "/a/b")) << "no longer held";
    EXPECT_FALSE(registry.unlock(dir + "/a")) << "never held";

    EXPECT_FALSE(registry.lock(dir + "/missing"));
    EXPECT_FALSE(registry.unlock(dir + "/missing")) << "a failed lock leaves no entry";

    fs_test::write_file(dir + "/file");
    EXPECT_FALSE(registry.lock(dir + "/file")) << "only folders are held";
}

TEST(FolderLocks, ConcurrentLocksOfOneFolderGiveOneHolder) {
    auto& registry = folder_lock_registry::instance();
    const std::string dir = kestro_test::make_temp_dir("race");
    // The same folder with its last separator doubled, as /tmp/race and /tmp//race. Half the
    // threads use each spelling, so the race also covers bringing both to one entry.
    const std::string doubled = dir.substr(0, dir.rfind('/')) + "//" + dir.substr(dir.rfind('/') + 1);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            if (registry.lock(i % 2 ? dir : doubled)) ++winners;
        });
    }
    for (auto& t : threads) t.join();
    // Two winners would mean that looking for an entry and adding it are not one step, or that the
    // two spellings got an entry each.
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(registry.unlock(dir));
}

TEST(FolderLocks, OnlyTheClientsOwnOperationsAreStopped) {
    // Linux does not refuse renaming a folder that another process holds open: the layer's
    // move refuses, a plain rename does not.
    auto& registry = folder_lock_registry::instance();
    const std::string dir = kestro_test::make_temp_dir("gap");
    fs::create_directories(dir + "/root");
    ASSERT_TRUE(registry.lock(dir + "/root"));
    std::int32_t code = 0;
    EXPECT_FALSE(genericfilesystem::move_utf8(dir + "/root", dir + "/renamed", code));
    EXPECT_EQ(code, genericfilesystem::move_sharing_violation);
    fs::rename(dir + "/root", dir + "/renamed");
    EXPECT_TRUE(fs::is_directory(dir + "/renamed"));
    // Nothing is at this path after the rename, so unlock has to find the entry without the folder
    // being there.
    EXPECT_TRUE(registry.unlock(dir + "/root")) << "the entry is still found by its path";
}

// The layer's move finds a held folder however the path names it (through symbolic links, with
// dot-dot parts), and only there: an entry beside it or inside it moves.
TEST(FolderLocks, AHeldFolderIsFoundWhateverThePathThatNamesIt) {
    auto& registry = folder_lock_registry::instance();
    const std::string dir = kestro_test::make_temp_dir("named");
    fs::create_directories(dir + "/parent/root/inner");
    fs::create_directories(dir + "/parent/root-beside");
    fs::create_directories(dir + "/elsewhere");
    kestro_test::write_file(dir + "/parent/root/file.txt", "in the held folder");
    fs::create_directory_symlink(dir + "/parent", dir + "/to-parent");
    fs::create_directory_symlink(dir + "/parent/root", dir + "/to-root");
    ASSERT_TRUE(registry.lock(dir + "/parent/root"));
    struct move_case {
        std::string from;
        bool refused;
    };
    // Moving /parent is refused because the held folder would go with it, and /to-root because the
    // link leads to it. The name root-beside starts with the held folder's name, so comparing
    // paths as bare text prefixes would wrongly refuse it.
    const move_case cases[] = {
        {dir + "/parent", true},
        {dir + "/to-parent/root", true},
        {dir + "/elsewhere/../parent/root", true},
        {dir + "/to-parent/../parent", true},
        {dir + "/to-root", true},
        {dir + "/parent/root-beside", false},
        {dir + "/to-root/inner", false},
        {dir + "/to-root/file.txt", false},
    };
    for (const move_case& c : cases) {
        std::int32_t code = 0;
        const std::string to = dir + "/moved";
        const bool moved = genericfilesystem::move_utf8(c.from, to, code);
        EXPECT_EQ(moved, !c.refused) << c.from;
        if (c.refused) {
            EXPECT_EQ(code, genericfilesystem::move_sharing_violation) << c.from;
        }
        // Puts the entry back so that the next case finds the layout unchanged and /moved is free
        // again. Normalising is done on the text alone: /to-root/inner keeps its link, and the
        // rename goes through it back into /parent/root.
        if (moved) fs::rename(to, fs::path(c.from).lexically_normal());
    }
    EXPECT_TRUE(fs::is_directory(dir + "/parent/root/inner"));
    EXPECT_EQ(kestro_test::read_file(dir + "/parent/root/file.txt"), "in the held folder");
    EXPECT_TRUE(registry.unlock(dir + "/parent/root"));
}
