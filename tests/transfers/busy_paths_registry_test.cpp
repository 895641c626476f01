// The registry of busy paths: a path, its parents and its children exclude each other; keys
// fold separators and Unicode forms; a refused rename keeps the old reservation.
#include "transfers/busy_paths_registry.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks which calls the singleton registry accepts or refuses while other paths are held. Each
// test reserves paths with add_path, then tries related ones and reads the rules from the returned
// flags. Reservations stay until released, so the order of steps inside a test matters. The
// fixture destroys the instance before and after each test, so a path held in one cannot cause a
// refusal in the next.
class BusyPaths : public ::testing::Test {
protected:
    void SetUp() override { busy_paths_registry::destroy_instance(); }
    void TearDown() override { busy_paths_registry::destroy_instance(); }
    busy_paths_registry& registry() { return *busy_paths_registry::instance(); }
};

TEST_F(BusyPaths, AFolderExcludesItsContentAndItsParentsButNotItsNeighbours) {
    ASSERT_TRUE(registry().add_path("/Sync/A", 0));
    kestro_test::log_capture log;
    const struct {
        const char* path;
        bool taken;
        const char* line;
    } cases[] = {
        {"/Sync/A/b.txt", false, "[API] Parent deja verouille : /Sync/A - /Sync/A/b.txt"},
        {"/Sync", false, "[API] Enfant deja verouille : /Sync/A - /Sync"},
        {"/Sync//A/", false, "[API] Path deja verouille : /Sync/A"},
        {"/Sync/AB", true, nullptr},
        {"/Sync/a", true, nullptr},  // letter case counts
    };
    // The refused rows come first because accepted paths stay taken: with /Sync/AB already held,
    // the refusal of /Sync could name that child instead of /Sync/A. /Sync/AB shares only leading
    // characters with /Sync/A, so a prefix test that ignored the separator would refuse it.
    for (const auto& c : cases) EXPECT_EQ(registry().add_path(c.path, 0), c.taken) << c.path;
    const std::string text = log.text();
    for (const auto& c : cases) {
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
        }
    }
}

// Whether a path could be taken is told by the same rules, without taking it or logging a refusal.
TEST_F(BusyPaths, AFreePathIsToldWithoutTakingIt) {
    ASSERT_TRUE(registry().add_path("/Sync/A", 0));
    kestro_test::log_capture log;
    for (const char* taken : {"/Sync/A/b.txt", "/Sync", "/Sync//A/"})
        EXPECT_FALSE(registry().is_free(taken)) << taken;
    EXPECT_EQ(log.text().find("verouille"), std::string::npos);
    for (const char* free : {"/Sync/AB", "/Sync/a"}) {
        EXPECT_TRUE(registry().is_free(free)) << free;
        // Taking the path right after the query proves that is_free left no reservation behind.
        EXPECT_TRUE(registry().add_path(free, 0)) << free;
    }
    ASSERT_TRUE(registry().remove_path("/Sync/A"));
    EXPECT_TRUE(registry().is_free("/Sync/A/b.txt"));
}

TEST_F(BusyPaths, ComposedAndDecomposedNamesAreOnePath) {
    ASSERT_TRUE(registry().add_path("/Sync/Cafe\xCC\x81.txt", 0));
    EXPECT_FALSE(registry().add_path("/Sync/Caf\xC3\xA9.txt", 0));
    // The reservation made with e plus a combining accent is released through the precomposed
    // form, so both spellings reach one key.
    EXPECT_TRUE(registry().remove_path("/Sync/Caf\xC3\xA9.txt"));
    EXPECT_TRUE(registry().add_path("/Sync/Caf\xC3\xA9.txt", 0));
}

TEST_F(BusyPaths, ReleasingAParentLeavesItsChildrenTaken) {
    ASSERT_TRUE(registry().add_path("/S/a/b", 0));
    // Release needs the exact path held; naming a parent returns false and frees nothing, as the
    // refused child below confirms.
    EXPECT_FALSE(registry().remove_path("/S/a"));
    EXPECT_FALSE(registry().add_path("/S/a/b/c", 0));
    EXPECT_TRUE(registry().remove_path("/S/a/b/"));
    EXPECT_FALSE(registry().remove_path("/S/a/b"));
    EXPECT_TRUE(registry().add_path("/S/a", 0));
}

TEST_F(BusyPaths, ARefusedRenameKeepsTheOldReservation) {
    ASSERT_TRUE(registry().add_path("/S/old.txt", 1));
    ASSERT_TRUE(registry().add_path("/S/sub", 0));
    // The target lies under the held /S/sub, so the rename is refused just as add_path would be.
    EXPECT_FALSE(registry().rename_path("/S/old.txt", "/S/sub/new.txt", 1));
    EXPECT_FALSE(registry().add_path("/S/old.txt", 0));  // still held by the caller
    EXPECT_TRUE(registry().add_path("/S/sub2", 0));

    EXPECT_TRUE(registry().rename_path("/S/old.txt", "/S/new.txt", 1));
    EXPECT_TRUE(registry().add_path("/S/old.txt", 0));
    EXPECT_FALSE(registry().add_path("/S/new.txt", 0));
    // A rename onto itself keeps it taken.
    EXPECT_TRUE(registry().rename_path("/S/new.txt", "/S/new.txt", 1));
    EXPECT_FALSE(registry().add_path("/S/new.txt", 0));
}

TEST_F(BusyPaths, OneOfManyThreadsTakesAPath) {
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                const std::string mine = "/T/" + std::to_string(i) + "/" + std::to_string(round);
                // No thread's path equals or contains another's, so these calls must succeed
                // however the threads interleave.
                EXPECT_TRUE(busy_paths_registry::instance()->add_path(mine, 0));
                EXPECT_TRUE(busy_paths_registry::instance()->remove_path(mine));
            }
            // The winner never releases this path, so a thread arriving late loses too and the
            // count is exactly one.
            if (busy_paths_registry::instance()->add_path("/T/shared/file", 0)) ++winners;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1);
}

}  // namespace
