// What the error manager holds now: entries refused for their place merge by folder; the errors
// whose local entry is gone (or a link no longer a link) are withdrawn, the others stay; the
// digest counts every error and names the first ones.

#include "error_notices.h"

#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using error_test::manager;
using error_test::take_notices;
using shape = error_test::notice::shape;

class ErrorsNow : public error_test::fixture {};

TEST_F(ErrorsNow, EntriesRefusedForTheirPlaceMergeByFolder) {
    using local_safety_reason::folder_not_followed;
    using local_safety_reason::top_level_entry;
    // An entry is covered by a refused folder above it whatever the two reasons are, so
    // "/t/new/b/c.txt" adds nothing. The very same path with another reason is different: the old
    // error is withdrawn and a new one registered, hence 1 and 1.
    const struct {
        const char* what;
        std::vector<std::string> before;  // registered first, as top-level entries
        local_safety_reason::local_safety_reason reason;
        std::string path;
        std::size_t added;  // errors the last report registers
        std::size_t removed;
    } cases[] = {
        {"the same entry twice", {"/t/a.txt"}, top_level_entry, "/t/a.txt", 0, 0},
        {"an entry inside a refused folder", {"/t/new"}, folder_not_followed, "/t/new/b/c.txt", 0, 0},
        {"a folder after its content", {"/t/new/x.txt", "/t/new/y.txt", "/t/z.txt"}, top_level_entry, "/t/new", 1, 2},
        {"a sibling whose name starts alike", {"/t/new"}, top_level_entry, "/t/newer", 1, 0},
        {"the same entry for another reason", {"/t/a.txt"}, folder_not_followed, "/t/a.txt", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a manager without errors, as one left from the previous case could cover
        // or be replaced by this one's path.
        error_manager::destroy_instance();
        for (const std::string& path : c.before) manager().add_refused_place_error(top_level_entry, path);
        // Drops the notices of the preparation, so that the counts below belong to the last report
        // alone. For "/t/new" after its content that is two removals, x.txt and y.txt, while
        // "/t/z.txt" stays.
        take_notices();
        manager().add_refused_place_error(c.reason, c.path);
        std::size_t added = 0;
        std::size_t removed = 0;
        for (const auto& n : take_notices()) {
            if (n.what == shape::added) {
                ++added;
                EXPECT_EQ(n.type, error_type::local_safety);
                EXPECT_EQ(n.obj, c.path);
                // The reason travels in the notice as its number written in decimal.
                EXPECT_EQ(n.obj2, std::to_string(c.reason));
                EXPECT_TRUE(n.callbacks.hide);
            }
            if (n.what == shape::removed) ++removed;
        }
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(removed, c.removed);
    }
}

TEST_F(ErrorsNow, AnErrorGoesWithItsLocalEntryAndTheOthersStay) {
    const std::string folder = kestro_test::make_temp_dir("errors");
    const auto at = [&](const std::string& name) { return folder + "/" + name; };
    for (const char* name : {"kept?.txt", "gone?.txt", "kept-place.txt", "gone-place.txt", "refused", "gone-refused"})
        kestro_test::write_file(at(name), "x");
    // All three links point to a file that is never deleted, so what happens to a link's error
    // depends on the link and not on a missing target.
    const std::string target = at("kept-place.txt");
    ASSERT_EQ(::symlink(target.c_str(), at("kept-link").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), at("replaced-link").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), at("gone-link").c_str()), 0);

    // The order of these reports fixes the ids the test expects later: 0 and 1 for the names, 2
    // and 3 for the places, 4 and 5 for the rights, 6 to 8 for the links, then 9 to 11 for the
    // three causes not read on the disk.
    manager().add_refused_local_name_error(at("kept?.txt"), 1);
    manager().add_refused_local_name_error(at("gone?.txt"), 1);
    manager().add_refused_place_error(local_safety_reason::top_level_entry, at("kept-place.txt"));
    manager().add_refused_place_error(local_safety_reason::folder_not_followed, at("gone-place.txt"));
    manager().add_insufficient_remote_right_error(at("refused"), 1);
    manager().add_insufficient_remote_right_error(at("gone-refused"), 2);
    for (const char* link : {"kept-link", "replaced-link", "gone-link"})
        manager().add_local_safety_error(local_safety_reason::symbolic_link, at(link));
    // Causes not read on the disk: a platform name, a file waiting to be replaced, held deletions.
    manager().add_invalid_remote_name_error(at("platform?.txt"), 1);
    // Neither this path nor "platform?.txt" nor "emptied" was ever created, yet their errors must
    // outlive the check for gone entries.
    manager().add_local_safety_error(local_safety_reason::not_replaceable, at("not-there.txt"));
    manager().add_local_safety_error(local_safety_reason::mass_deletion, at("emptied"), 200);
    // The argument limits how many errors are named, not how many are counted, so 0 is enough to
    // get the total.
    EXPECT_EQ(manager().digest(0).count, 12u);
    take_notices();

    // unlink takes away the link itself and leaves its target. The name "replaced-link" is then
    // free for an ordinary file, so its path exists again but no longer as a link.
    for (const char* name : {"gone?.txt", "gone-place.txt", "gone-refused", "gone-link", "replaced-link"})
        ASSERT_EQ(::unlink(at(name).c_str()), 0);
    kestro_test::write_file(at("replaced-link"), "a file now");
    manager().drop_errors_of_gone_entries();
    std::vector<std::uint32_t> removed;
    for (const auto& n : take_notices()) {
        EXPECT_EQ(n.what, shape::removed);
        removed.push_back(n.id);
    }
    // Registered in that order from 0: the second, fourth, sixth, the replaced and the gone link.
    EXPECT_EQ(removed, (std::vector<std::uint32_t>{1, 3, 5, 7, 8}));
    // Twelve errors less the five withdrawn.
    EXPECT_EQ(manager().digest(0).count, 7u);
    manager().drop_errors_of_gone_entries();
    EXPECT_TRUE(take_notices().empty()) << "what stays is not withdrawn twice";
}

TEST_F(ErrorsNow, TheDigestCountsEveryErrorAndNamesTheFirstInOrder) {
    EXPECT_EQ(manager().digest(3).count, 0u);
    EXPECT_TRUE(manager().digest(3).first.empty());
    manager().add_refused_local_name_error("/t/a?.txt", 1);
    manager().add_local_safety_error(local_safety_reason::symbolic_link, "/t/link");
    manager().add_secure_connection_error("https://platform.example:443", "unknown authority");
    manager().add_insufficient_local_storage_error();
    // Four errors are registered and three asked for: the local storage error, reported last, is
    // counted but not named.
    const error_manager::error_digest digest = manager().digest(3);
    EXPECT_EQ(digest.count, 4u);
    ASSERT_EQ(digest.first.size(), 3u);
    // A refused local name is filed under the same kind as an invalid remote name; there is no
    // separate kind for it here.
    EXPECT_EQ(digest.first[0].kind, error_type::invalid_remote_name);
    EXPECT_EQ(digest.first[0].subject, "/t/a?.txt");
    EXPECT_EQ(digest.first[1].kind, error_type::local_safety);
    EXPECT_EQ(digest.first[1].subject, "/t/link");
    EXPECT_EQ(digest.first[2].kind, error_type::secure_connection);
    EXPECT_EQ(digest.first[2].subject, "https://platform.example:443");
}

}  // namespace
