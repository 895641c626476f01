// The engine started against the emulator: the first synchronisation of a folder that already
// holds files.

#include "notices_seen.h"
#include "startup_support.h"

#include "engine/user_notices.h"

#include <algorithm>
#include <functional>

namespace enginetest {
namespace {

using StartupSync = StartupTest;

const std::string remote_only = md5_text("remote one");
const std::string local_only = md5_text("local one");

// Both sides keep what they had: each side's files reach the other, and where one name holds
// two contents, both contents survive.
TEST_P(StartupSync, FirstSyncKeepsBothSides) {
    remote_file("r1.txt", "remote one", top);
    const std::int64_t sub = make_folder(top, "sub");
    remote_file("r2.txt", "remote two", sub);
    remote_file("shared.txt", "remote version", top);
    local_file("l1.txt", "local one");
    local_file("lsub/l2.txt", "local two");
    local_file("shared.txt", "local version");
    add_task(TwoWays);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    const auto local = local_state();
    const auto remote = remote_state();
    EXPECT_EQ(local, remote);
    EXPECT_EQ(local.at("r1.txt"), remote_only);
    EXPECT_EQ(local.at("sub/r2.txt"), md5_text("remote two"));
    EXPECT_EQ(remote.at("l1.txt"), local_only);
    EXPECT_EQ(remote.at("lsub/l2.txt"), md5_text("local two"));
    std::set<std::string> contents;
    for (const auto& [path, md5] : local) contents.insert(md5);
    EXPECT_TRUE(contents.count(md5_text("remote version")));
    EXPECT_TRUE(contents.count(md5_text("local version")));
    std::string priority;
    bool synced = false;
    ASSERT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, synced), 1);
    EXPECT_TRUE(synced);
}

// The platform listed as the application lists it, with one batch of changes another device
// makes just before or just after the listing.
class listing_with_changes : public remote_tree_builder {
public:
    enum class moment { before, after };
    listing_with_changes(moment at, std::function<void()> change) : at_(at), change_(std::move(change)) {}
    built build_tree(apifunctions& api, const QList<qint64>& selected_ids) override {
        std::function<void()> change;
        change.swap(change_);
        if (change && at_ == moment::before) change();
        built listed = mapper_.build_tree(api, selected_ids);
        if (change && at_ == moment::after) change();
        return listed;
    }

private:
    platform_mapper_tree_builder mapper_;
    moment at_;
    std::function<void()> change_;
};

// The notices of the first synchronisation speak the user's language, as every other text.
TEST_P(StartupSync, FirstSyncNoticesSpeakTheUsersLanguage) {
    translations::instance()->load_language("en");
    const auto notices = std::make_shared<notices_seen>();
    seam<user_notices>::install(notices);
    remote_file("r1.txt", "remote one", top);
    local_file("l1.txt", "local one");
    add_task(TwoWays);

    // A change made elsewhere during the listing comes as an event of the pre-synchronisation.
    ASSERT_TRUE(start_engine(std::make_shared<listing_with_changes>(listing_with_changes::moment::after,
                                                                    [&] { remote_file("r2.txt", "remote two", top); })));
    ASSERT_TRUE(settle());
    stop_engine();
    seam<user_notices>::clear();
    translations::instance()->load();
    // The two phases end on different threads: either notice may come first.
    std::vector<std::string> seen = notices->seen();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Initialization: The initialization of your folders is complete.",
                                              "Starting: The first comparison with the platform is complete."}));
}

class StartupSyncDuringListing : public StartupTest {
protected:
    // A new file, a rename, a deletion, a new version, a move and a new folder with a file,
    // made on the platform at that moment of the first synchronisation's listing.
    void first_sync_with_changes(listing_with_changes::moment at) {
        remote_file("keep.txt", "keep", top);
        const std::int64_t old_file = remote_file("old.txt", "old", top);
        const std::int64_t gone = remote_file("gone.txt", "gone", top);
        remote_file("edit.txt", "edit one", top);
        const std::int64_t keep = remote_file("keep2.txt", "keep two", top);
        const std::int64_t d = make_folder(top, "d");
        remote_file("in.txt", "in", d);
        add_task(TwoWays);
        const auto change = [&] {
            remote_file("new.txt", "new", top);
            EXPECT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(old_file), R"({"name":"renamed.txt"})")
                          .status,
                      200);
            EXPECT_EQ(emulator->as_user("alice", "DELETE", "/api/file/" + std::to_string(gone)).status / 100, 2);
            remote_file("edit.txt", "edit two", top);
            EXPECT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(keep),
                                        R"({"parent_id":")" + std::to_string(d) + R"("})")
                          .status,
                      200);
            remote_file("f.txt", "f", make_folder(top, "e"));
        };
        ASSERT_TRUE(start_engine(std::make_shared<listing_with_changes>(at, change)));
        ASSERT_TRUE(settle());

        const std::map<std::string, std::string> expected = {
            {"keep.txt", md5_text("keep")},      {"renamed.txt", md5_text("old")}, {"edit.txt", md5_text("edit two")},
            {"new.txt", md5_text("new")},        {"d/", ""},                       {"d/in.txt", md5_text("in")},
            {"d/keep2.txt", md5_text("keep two")}, {"e/", ""},                     {"e/f.txt", md5_text("f")},
        };
        EXPECT_EQ(remote_state(), expected);
        EXPECT_EQ(local_state(), expected);
    }
};

// A change made between the listing and the reading of the event number still arrives.
TEST_P(StartupSyncDuringListing, ChangesMadeJustAfterTheListingArrive) {
    first_sync_with_changes(listing_with_changes::moment::after);
}

// The events of changes the listing holds already come again from the stream: they leave one
// copy of each file in its place, no conflict copy and nothing twice.
TEST_P(StartupSyncDuringListing, ChangesTheListingHoldsComeAgainHarmlessly) {
    first_sync_with_changes(listing_with_changes::moment::before);
}

INSTANTIATE_TEST_SUITE_P(Emulator, StartupSync, ::testing::Values(false), api_test::scheme_name);
INSTANTIATE_TEST_SUITE_P(Emulator, StartupSyncDuringListing, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
