// A content in no file is told apart as kept in the platform's version history only when it is
// an older version of a file there, live or in the trash; the current content or a content
// never uploaded is not.

#include "reliability/content.h"
#include "reliability/platform_side.h"
#include "reliability/version_history.h"

#include "support/emulator_fixture.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

using namespace reliability;

std::string md5_of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

TEST(ReliabilityVersionHistory, OnlyAnOlderVersionCounts) {
    const std::string empty = md5_of("");
    const version_lists versions{
        {"a.txt", {"a3", "a2", "a1", empty}},
        {"b/c.txt", {"c1"}},
        {"d.txt", {}},
        {"e.txt", {"e2", empty, empty}},
    };
    struct history_case {
        const char* what;
        std::string md5;
        std::string kept_in;
    };
    const history_case cases[] = {
        {"the version just before the current one", "a2", "a.txt"},
        {"the first content written", "a1", "a.txt"},
        {"a current content is no older version", "a3", ""},
        {"the only version of a file is its current one", "c1", ""},
        {"a content the platform never had", "zz", ""},
        {"an empty content uploaded over the empty first version", empty, "e.txt"},
    };
    for (const history_case& entry : cases) EXPECT_EQ(kept_in_history(versions, entry.md5), entry.kept_in) << entry.what;
    EXPECT_EQ(kept_in_history({}, "a2"), "");
    // A file made without a content starts with an empty version that nobody wrote.
    EXPECT_EQ(kept_in_history({{"f.txt", {"f1", empty}}}, empty), "");
}

TEST(ReliabilityVersionHistory, PlatformListsEveryVersionNewestFirst) {
    kestro_test::Emulator emulator;
    // Made first, as the setup tool would: attaching finds an existing folder.
    ASSERT_EQ(emulator.as_user("alice", "POST", "/api/folder", R"({"parent_id":0,"name":"Kestrova Derav"})").status, 201);
    platform_side platform(emulator, "alice");
    ASSERT_TRUE(platform.attach("Kestrova Derav"));
    ASSERT_TRUE(platform.make_folder("sub"));
    const std::string first = make_content(1, 300);
    const std::string second = make_content(2, 500);
    const std::string third = make_content(3, 200);
    for (const std::string* content : {&first, &second, &third}) ASSERT_TRUE(platform.write_file("sub/x.txt", *content));
    for (const std::string& content : {make_content(4, 100), std::string(), make_content(6, 100)})
        ASSERT_TRUE(platform.write_file("y.txt", content));

    version_lists versions;
    tree listed;
    ASSERT_TRUE(platform.read(listed));
    for (const auto& entry : listed.files) ASSERT_TRUE(platform.version_hashes(entry.first, versions[entry.first]));
    // Making the file gave it an empty first version.
    EXPECT_EQ(versions["sub/x.txt"],
              (std::vector<std::string>{md5_of(third), md5_of(second), md5_of(first), md5_of("")}));
    EXPECT_EQ(kept_in_history(versions, md5_of(first)), "sub/x.txt");
    EXPECT_EQ(kept_in_history(versions, md5_of(third)), "");
    EXPECT_EQ(kept_in_history(versions, md5_of(make_content(5, 100))), "");
    // Only y.txt had an empty content uploaded; x.txt's empty version is the one it was made with.
    EXPECT_EQ(kept_in_history(versions, md5_of("")), "y.txt");

    std::vector<std::string> none;
    EXPECT_FALSE(platform.version_hashes("missing.txt", none));
    EXPECT_FALSE(platform.version_hashes("sub", none));
}

}  // namespace

namespace {

// A local rename reaches the platform as a deletion plus a new file: the old file's versions,
// among them a content another device's late upload pushed down, are then in the trash only.
TEST(ReliabilityVersionHistory, TrashedFilesKeepTheirVersions) {
    kestro_test::Emulator emulator;
    ASSERT_EQ(emulator.as_user("alice", "POST", "/api/folder", R"({"parent_id":0,"name":"Kestrova Derav"})").status, 201);
    platform_side platform(emulator, "alice");
    ASSERT_TRUE(platform.attach("Kestrova Derav"));
    const std::string pushed_down = make_content(1, 300);
    const std::string landed_last = make_content(2, 400);
    ASSERT_TRUE(platform.write_file("n1.txt", pushed_down));
    ASSERT_TRUE(platform.write_file("n1.txt", landed_last));
    ASSERT_TRUE(platform.write_file("n7.txt", landed_last));
    ASSERT_TRUE(platform.remove("n1.txt"));

    version_lists trashed;
    ASSERT_TRUE(platform.trashed_version_hashes(trashed));
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed.begin()->second,
              (std::vector<std::string>{md5_of(landed_last), md5_of(pushed_down), md5_of("")}));
    EXPECT_EQ(trashed.begin()->first.rfind("n1.txt (deleted, id ", 0), 0u) << trashed.begin()->first;
    EXPECT_EQ(kept_in_history(trashed, md5_of(pushed_down)), trashed.begin()->first);
    // The deleted file's last content was the user's to delete, not a race's loser.
    EXPECT_EQ(kept_in_history(trashed, md5_of(landed_last)), "");
    // Still, a lost write found there names the file it was deleted with.
    EXPECT_EQ(current_in(trashed, md5_of(landed_last)), trashed.begin()->first);
    EXPECT_EQ(current_in(trashed, md5_of(pushed_down)), "");
}

}  // namespace
