// Which versions of a file an upload left hidden, read from the platform's version list (newest
// first), the content the edit started from and the content sent; and whether the upload landed.

#include "api/model/fileinfo.h"
#include "engine/buried_versions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// "a", "b", ... stand for digests; "0" for the empty content. Ids are the positions from 1.
file_version_list versions_of(const std::vector<std::string>& hashes) {
    file_version_list list;
    std::int64_t id = 0;
    for (const std::string& hash : hashes) {
        auto version = std::make_unique<FileInfo>();
        version->id = ++id;
        version->hash = hash;
        // Only the "0" digest gets size zero. A version with an empty digest string still has size
        // 10, so the case without a digest differs from the emptied file in both fields.
        version->size = hash == "0" ? 0 : 10;
        list.push_back(std::move(version));
    }
    return list;
}

std::vector<std::string> hidden_hashes(const std::vector<std::string>& hashes, const std::string& started,
                                       const std::string& sent) {
    // The list needs a name that lives through the loop: the pointers returned by hidden_versions
    // point at objects this list owns, so the digests are copied out before it is destroyed.
    const file_version_list list = versions_of(hashes);
    std::vector<std::string> hidden;
    for (const FileInfo* version : hidden_versions(list, started, sent)) hidden.push_back(version->hash);
    return hidden;
}

TEST(HiddenVersions, OnlyWhatLandedBetweenTheStartAndTheUploadOrOverIt) {
    struct hidden_case {
        const char* what;
        std::vector<std::string> versions;
        std::string started;
        std::string sent;
        std::vector<std::string> hidden;
    };
    // Expected digests run newest first, and a repeated content counts once: s, b, c, b, a with
    // start a gives b, c. When the start is missing, only the version directly under ours is
    // expected, so s, b, c gives b and not c. An empty version there is left out, though with the
    // start listed it is reported. With h on top, our own s is hidden too.
    const hidden_case cases[] = {
        {"a plain edit", {"s", "a"}, "a", "s", {}},
        {"another writer's edit under ours", {"s", "b", "a"}, "a", "s", {"b"}},
        {"two edits under ours", {"s", "c", "b", "a"}, "a", "s", {"c", "b"}},
        {"the same content twice under ours", {"s", "b", "c", "b", "a"}, "a", "s", {"b", "c"}},
        {"an emptied file under ours", {"s", "0", "a"}, "a", "s", {"0"}},
        {"nothing older than the start", {"s", "a", "x", "y"}, "a", "s", {}},
        {"a start not in the list: the one under ours", {"s", "b", "c"}, "a", "s", {"b"}},
        {"a start not in the list, an empty one under ours", {"s", "0"}, "a", "s", {}},
        {"a version over ours", {"h", "s", "a"}, "a", "s", {"s"}},
        {"a version over ours, another under it", {"h", "s", "b", "a"}, "a", "s", {"s", "b"}},
        {"ours not in the list", {"h", "a"}, "a", "s", {}},
        {"a version without digest under ours", {"s", "", "a"}, "a", "s", {}},
        {"an empty list", {}, "a", "s", {}},
    };
    for (const hidden_case& entry : cases)
        EXPECT_EQ(hidden_hashes(entry.versions, entry.started, entry.sent), entry.hidden) << entry.what;
}

TEST(HiddenVersions, PointIntoTheList) {
    const file_version_list list = versions_of({"h", "s", "b", "a"});
    const std::vector<const FileInfo*> hidden = hidden_versions(list, "a", "s");
    ASSERT_EQ(hidden.size(), 2u);
    // Compares addresses, not digests: a copy with equal fields would fail here. Index 1 is s,
    // buried by h, and index 2 is b, buried by s.
    EXPECT_EQ(hidden[0], list[1].get());
    EXPECT_EQ(hidden[1], list[2].get());
    EXPECT_EQ(hidden[1]->id, 3);
}

TEST(UploadLanded, OnlyAVersionOfTheSentContentNewerThanTheStart) {
    struct landed_case {
        const char* what;
        std::vector<std::string> versions;
        bool landed;
    };
    // Each row is asked with start a and sent content s. Order decides: s, a has landed, while in
    // a, s the matching version is older than the start and does not count. With the start gone
    // from the list, as in s, b, finding s is enough.
    const landed_case cases[] = {
        {"not there yet", {"b", "a"}, false},
        {"landed over the start", {"s", "a"}, true},
        {"landed, another writer's over it", {"b", "s", "a"}, true},
        {"landed over another writer's", {"s", "b", "a"}, true},
        {"an older version of the same content only", {"a", "s"}, false},
        {"the start no longer listed", {"s", "b"}, true},
        {"an empty list", {}, false},
    };
    for (const landed_case& entry : cases) {
        const file_version_list list = versions_of(entry.versions);
        EXPECT_EQ(upload_landed(list, "a", "s"), entry.landed) << entry.what;
    }
}

}  // namespace
