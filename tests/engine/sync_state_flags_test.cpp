// Sync-state flags: overlay codes of masks, the pseudo-folder names, bits changed in
// FolderRights and on the remote tree together, and the overlay shown for a folder.
#include "engine_test_support.h"

#include "engine/engine_seams.h"
#include "engine/sync_state_flags.h"
#include "platform/shortcuts.h"
#include "support/log_capture.h"
#include "support/stand_in_program.h"

#include <QDir>

using namespace enginetest;

// Only the two lowest bits decide the code: without bit 1 it is 6, with bit 1 alone 5, with bits 1
// and 2 together 1. Higher bits change nothing, so 5 (4+1) gives 5 like 1, and 0x13 (16+2+1) gives
// 1 like 3.
TEST(sync_state_flags, overlay_codes_of_masks) {
    const std::pair<int, int> rows[] = {{0, 6}, {1, 5}, {2, 6}, {3, 1}, {4, 6}, {5, 5}, {6, 6}, {7, 1}, {0x13, 1}};
    for (const auto& [mask, code] : rows) EXPECT_EQ(overlay_code_of_mask(mask), code) << mask;
}

// Ids are unsigned, so the negative pseudo ids wrap to the top of the 64-bit range and must be
// cast the same way to match. Zero is no folder and reads ERROR; 5000000000 does not fit in 32
// bits and would come out changed if the id were narrowed on the way.
TEST(sync_state_flags, pseudo_folder_names) {
    EXPECT_EQ(folder_id_display_name(static_cast<std::uint64_t>(-2)), "SHARED");
    EXPECT_EQ(folder_id_display_name(static_cast<std::uint64_t>(-3)), "COMPANY");
    EXPECT_EQ(folder_id_display_name(static_cast<std::uint64_t>(-1)), "ROOT");
    EXPECT_EQ(folder_id_display_name(0), "ERROR");
    EXPECT_EQ(folder_id_display_name(42), "42");
    EXPECT_EQ(folder_id_display_name(5000000000ULL), "5000000000");
    EXPECT_TRUE(is_shared_or_company_root_id(static_cast<std::uint64_t>(-2)));
    EXPECT_TRUE(is_shared_or_company_root_id(static_cast<std::uint64_t>(-3)));
    EXPECT_FALSE(is_shared_or_company_root_id(static_cast<std::uint64_t>(-1)));
    EXPECT_FALSE(is_shared_or_company_root_id(0));
}

namespace {
// Task 1 with the same two folders, 10 and 11, in separately built local and remote trees; no sync
// bits are set, so each test starts from mask 0.
class SyncFlags : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();  // the cache finds a task's folders by path through the registry
        root = kestro_test::make_temp_dir("sync");
        auto* local = folder_node(100, "sync");
        add(local, folder_node(10, "a"));
        add(local, folder_node(11, "b"));
        auto* remote = folder_node(100, "sync");
        add(remote, folder_node(10, "a"));
        add(remote, folder_node(11, "b"));
        install_task(1, root, local, remote);
        // Only "a" exists on disk; "b" is known to the trees alone.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/a")));
    }
    std::string root;
};
}  // namespace

// Each change is read back from the database, from the tree and through the overlay lookups, which
// must agree.
TEST_F(SyncFlags, bits_change_in_folder_rights_and_in_the_remote_tree) {
    const int sd = 3;
    EXPECT_TRUE(enable_sync_bits(1, 10, &sd));
    EXPECT_EQ(databasemanager::instance()->getFolderSyncType(1, 10), 3);
    EXPECT_EQ(folder_tree_registry::instance()->folder_by_path(1, root + "/a", 1)->sync_type, 3);
    EXPECT_EQ(sync_state_overlay_code_of_id(1, 10), 1);
    EXPECT_EQ(sync_state_overlay_code(1, root + "/a"), 1);
    // Clearing bit 2 from 3 leaves 1, so the overlay goes from 1 to 5.
    const int d = 2;
    EXPECT_TRUE(disable_sync_bits(1, 10, &d));
    EXPECT_EQ(databasemanager::instance()->getFolderSyncType(1, 10), 1);
    EXPECT_EQ(folder_tree_registry::instance()->folder_by_path(1, root + "/a", 1)->sync_type, 1);
    EXPECT_EQ(sync_state_overlay_code_of_path(1, QString::fromStdString(root + "/a")), 5);
    // No task 9 is installed, so the call reports failure.
    EXPECT_FALSE(enable_sync_bits(9, 10, &sd));
}

TEST_F(SyncFlags, a_folder_shows_the_overlay_of_its_mask) {
    const auto recorder = install_state_recorder();
    const int sdf = 7;
    enable_sync_bits(1, 10, &sdf);
    update_folder_overlay(1, 10, QString(), 0);      // path from the tree, mask from FolderRights
    update_folder_overlay(1, 11, "/given/path", 1);  // both given
    // Capturing starts here so that the log holds the third update only.
    kestro_test::log_capture log(0);
    update_folder_overlay(1, 11, QString(), 0);      // no FolderRights row: not synchronised
    // Entries read task, path, code: mask 7 gives 1, mask 1 gives 5, mask 0 gives 6. Exactly three
    // entries also shows that enable_sync_bits recorded no overlay itself.
    EXPECT_EQ(recorder->all(), (std::vector<std::string>{"1|" + root + "/a|1", "1|/given/path|5", "1|" + root + "/b|6"}));
    EXPECT_NE(log.text().find("erreur overlay : '" + root + "/b' sync type=0"), std::string::npos);
}

TEST_F(SyncFlags, folder_icons_follow_the_mask_only_in_test_mode) {
    kestro_test::stand_in_program gio("gio");
    plat::set_gio_program(gio.path);
    install_state_recorder();
    update_folder_overlay(1, 10, QString(), 7);
    EXPECT_TRUE(gio.calls().empty());
    set_sync_state_test_mode(true);
    update_folder_overlay(1, 10, QString(), 7);
    // Switched off before the assertions, since a failing ASSERT leaves the test at once and the
    // mode would stay on for later tests.
    set_sync_state_test_mode(false);
    ASSERT_EQ(gio.calls().size(), 1u);
    // rfind from position 0 matches only at the start, so the icon's own path stays open.
    EXPECT_EQ(gio.calls()[0].rfind("set -t string " + root + "/a metadata::custom-icon file://", 0), 0u) << gio.calls()[0];
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root + "/a/desktop.ini")));
    plat::set_gio_program(std::string());
}
