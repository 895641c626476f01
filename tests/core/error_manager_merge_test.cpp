// How the error manager merges a new report with the errors of its kind: names, rights, letter
// case, paths too long, local storage, refused secure connections; removal and the hide action.

#include "error_notices.h"

#include "core/logger.h"
#include "core/translations.h"

#include <gtest/gtest.h>

namespace {

using error_test::manager;
using error_test::notice;
using error_test::take_notices;
using shape = notice::shape;

class ErrorMerge : public error_test::fixture {};

// The shapes and ids of the notices, e.g. "-0 +1" (removal of 0, then 1 added).
std::string summary(const std::vector<notice>& notices) {
    std::string out;
    for (const auto& n : notices) {
        if (!out.empty()) out += ' ';
        // The mark "!" stands for any notice that is neither an addition nor a removal, so an
        // unexpected one makes the comparison fail instead of being left out.
        out += n.what == shape::added ? "+" : n.what == shape::removed ? "-" : "!";
        out += std::to_string(n.id);
    }
    return out;
}

// An empty expected string means that the last report was covered by a registered error and gave
// no notice at all.
struct named_case {
    const char* what;
    std::vector<std::pair<int, std::string>> before;  // task, path: registered first
    int task;
    std::string path;
    std::string expected;  // notices of the last report
};

TEST_F(ErrorMerge, InvalidNamesMergePerTaskByFolder) {
    // Ids follow the order of the reports. In "a folder after two children" the paths x, /t/b and
    // y get 0, 1 and 2; reporting "/t/a" withdraws 0 and 2, leaves 1 alone and takes 3, which
    // reads "-0 -2 +3". "/t/ab" is not inside "/t/a", so a comparison by bare prefix would fail
    // here.
    const named_case cases[] = {
        {"the same path twice", {{1, "/t/a"}}, 1, "/t/a", ""},
        {"the same path written with a doubled slash", {{1, "/t/a"}}, 1, "/t//a", ""},
        {"a path below a registered folder", {{1, "/t/a"}}, 1, "/t/a/b/c.txt", ""},
        {"a folder after its child", {{1, "/t/a/b/c.txt"}}, 1, "/t/a", "-0 +1"},
        {"a folder after two children", {{1, "/t/a/x"}, {1, "/t/b"}, {1, "/t/a/y"}}, 1, "/t/a", "-0 -2 +3"},
        {"a sibling whose name starts alike", {{1, "/t/a"}}, 1, "/t/ab", "+1"},
        {"the same path in another task", {{1, "/t/a"}}, 2, "/t/a", "+1"},
        {"a child in another task", {{1, "/t/a"}}, 2, "/t/a/b", "+1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager numbers its errors from 0 again, which the expected strings rely on.
        error_manager::destroy_instance();
        for (const auto& b : c.before) manager().add_invalid_remote_name_error(b.second, b.first);
        // Checks the preparation itself: every earlier path must have been registered on its own,
        // with none covering or replacing another.
        EXPECT_EQ(take_notices().size(), c.before.size());
        manager().add_invalid_remote_name_error(c.path, c.task);
        const auto notices = take_notices();
        EXPECT_EQ(summary(notices), c.expected);
        // A covered report leaves the list empty, and back() on an empty vector is undefined, so
        // the details are read only when there is a notice.
        if (!notices.empty() && notices.back().what == shape::added) {
            EXPECT_EQ(notices.back().type, error_type::invalid_remote_name);
            EXPECT_EQ(notices.back().obj, c.path) << "the path as the caller gave it";
            EXPECT_TRUE(notices.back().callbacks.hide);
            EXPECT_FALSE(notices.back().callbacks.retry);
        }
    }
}

// Unlike invalid names, the task plays no part in this merge. The second report lies below "/t/a"
// and the third repeats it, each from another task, and both are covered by error 0.
TEST_F(ErrorMerge, MissingRightsMergeAcrossTasks) {
    manager().add_insufficient_remote_right_error("/t/a", 1);
    manager().add_insufficient_remote_right_error("/t/a/b", 2);
    manager().add_insufficient_remote_right_error("/t/a", 3);
    auto notices = take_notices();
    ASSERT_EQ(summary(notices), "+0");
    EXPECT_EQ(notices[0].type, error_type::insufficient_remote_right);
    EXPECT_EQ(notices[0].obj, "/t/a");

    manager().add_insufficient_remote_right_error("/t", 2);
    EXPECT_EQ(summary(take_notices()), "-0 +1") << "a parent folder in another task replaces it";
    // "/t/x" lies inside "/t", which has a rights error by now. It still gets its own error, as
    // only errors of the same kind are compared.
    manager().add_invalid_remote_name_error("/t/x", 1);
    EXPECT_EQ(summary(take_notices()), "+2") << "names and rights are separate kinds";
}

// What is registered is the folder holding the entry, not the entry. The first two names both give
// "/t/docs"; the third gives "/t/docs/sub", which lies inside it, so a single error remains.
TEST_F(ErrorMerge, LocalNamesThePlatformCannotHoldAreReportedOncePerFolder) {
    manager().add_invalid_local_name_error("/t/docs/a\\b.txt", 1);
    manager().add_invalid_local_name_error("/t/docs/c\\d.txt", 1);
    manager().add_invalid_local_name_error("/t/docs/sub/e\\f", 1);
    const auto notices = take_notices();
    ASSERT_EQ(summary(notices), "+0");
    EXPECT_EQ(notices[0].type, error_type::invalid_remote_name);
    EXPECT_EQ(notices[0].obj, "/t/docs");
}

// Paths are compared in lower case but shown as they were reported. A remote change to an equal
// path is covered, while a local change to an equal path replaces the registered error. Both kinds
// of report are checked against the same registered errors, and only within their task.
TEST_F(ErrorMerge, LetterCaseComparesLowerCaseAndReplacesOnlyForLocalChanges) {
    manager().add_invalid_case_error_for_remote_change("/t/Docs/Report", 55, 1);
    auto notices = take_notices();
    ASSERT_EQ(summary(notices), "+0");
    EXPECT_EQ(notices[0].type, error_type::invalid_case);
    EXPECT_EQ(notices[0].obj, "/t/Docs/Report");
    EXPECT_TRUE(notices[0].callbacks.hide);

    manager().add_invalid_case_error_for_remote_change("/t/docs/REPORT", 56, 1);
    EXPECT_EQ(summary(take_notices()), "") << "the same path under another case is covered";
    manager().add_invalid_case_error_for_remote_change("/t/DOCS/report/x", 57, 1);
    EXPECT_EQ(summary(take_notices()), "") << "a path inside, whatever its case";
    manager().add_invalid_case_error_for_local_change("/t/docs/report", 1);
    EXPECT_EQ(summary(take_notices()), "-0 +1") << "a local change replaces the equal path";
    manager().add_invalid_case_error_for_local_change("/t/DOCS", 1);
    EXPECT_EQ(summary(take_notices()), "-1 +2") << "a folder above replaces it";
    // In lower case this equals the path of error 2, but that one belongs to task 1, so nothing is
    // merged.
    manager().add_invalid_case_error_for_local_change("/t/docs", 2);
    EXPECT_EQ(summary(take_notices()), "+3") << "another task";

    // A local change also takes the path out of the trees, which the first two calls show. The
    // look-up of element 56 is there although its report ended up covered, so it does not depend
    // on a new error being registered. Only the presence of these calls is checked, not their
    // order.
    const auto calls = doubles.calls.all();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "remove_by_path(1,/t/docs/report)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "forget_remote_element(1,/t/docs/report)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "folder_path_by_id(1,56)"), calls.end());
}

TEST_F(ErrorMerge, LetterCaseErrorsTheTreesRefuseAreNotRegistered) {
    // The refusals name one exact call with its arguments, so each report fails at a known step:
    // forgetting the element for the local change, finding its path for the remote one.
    doubles.registry_double->refuse("forget_remote_element(1,/t/a)");
    manager().add_invalid_case_error_for_local_change("/t/a", 1);
    doubles.registry_double->refuse("file_path_by_id(1,9)");
    manager().add_invalid_case_error_for_remote_change("/t/b", 9, 1);
    EXPECT_TRUE(take_notices().empty());

    // With the doubles gone, both a letter case report and a platform path too long must end
    // without registering anything.
    seams::reset_all();
    manager().add_invalid_case_error_for_local_change("/t/c", 1);
    manager().add_path_too_long_error(1, 2, 3, true, "/t/d", 1);
    EXPECT_TRUE(take_notices().empty()) << "without the engine's trees nothing can be checked";
}

// The task has a default so that the tables below can leave it out; only the case about another
// task sets it.
struct too_long {
    std::uint64_t element;
    std::uint64_t parent;
    bool file;
    std::string path;
    int task = 1;
};

void report(const too_long& e) {
    // The event id is derived from the element, so reporting the same element twice gives the same
    // event id and different elements give different ones.
    manager().add_path_too_long_error(1000 + e.element, e.element, e.parent, e.file, e.path, e.task);
}

TEST_F(ErrorMerge, PathsTooLongMergeByElementAndFolder) {
    struct tl_case {
        const char* what;
        std::vector<too_long> before;
        too_long added;
        std::string expected;
    };
    // Ids and paths are both compared, and either can be enough. File 20 with no path is covered
    // because its parent is the registered folder 10. Elements 30 and 31 go when folder 20 is
    // reported because 20 is their parent, though neither path lies below "/t/a". File and folder
    // ids are told apart: 10 as a file and 10 as a folder are two elements. Only a folder covers
    // what lies below it, never a file.
    const tl_case cases[] = {
        {"the same file again", {{10, 5, true, "/t/a/f"}}, {10, 5, true, "/t/a/f"}, "-0 +1"},
        {"the same id as a folder", {{10, 5, true, "/t/a/f"}}, {10, 5, false, "/t/a/g"}, "+1"},
        {"a file of a registered folder", {{10, 5, false, "/t/a"}}, {20, 10, true, ""}, ""},
        {"a path below a registered folder", {{10, 5, false, "/t/a"}}, {30, 20, true, "/t/a/b/f"}, ""},
        {"a path below a registered file", {{10, 5, true, "/t/a"}}, {30, 20, true, "/t/a/b"}, "+1"},
        {"the same path for another element", {{10, 5, true, "/t/a/f"}}, {11, 6, true, "/t/a/f"}, ""},
        {"a folder above a registered file", {{30, 20, true, "/t/a/b/f"}}, {10, 5, false, "/t/a"}, "-0 +1"},
        {"the folder a registered element lies in",
         {{30, 20, true, ""}, {31, 20, false, "/x"}},
         {20, 5, false, "/t/a"},
         "-0 -1 +2"},
        {"an unknown path compares by ids only", {{10, 5, false, "/t/a"}}, {30, 20, true, ""}, "+1"},
        {"another task", {{10, 5, false, "/t/a"}}, {20, 10, true, "/t/a/f", 2}, "+1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        error_manager::destroy_instance();
        for (const auto& b : c.before) report(b);
        EXPECT_EQ(take_notices().size(), c.before.size());
        // The same element reported again replaces its error, "-0 +1", whereas another element
        // with the same path is covered and gives no notice.
        report(c.added);
        EXPECT_EQ(summary(take_notices()), c.expected);
    }
}

// Whether a report is covered has to be settled before any error is withdrawn. Folder 7 is both
// the parent of the registered file 5 and a child of the registered folder 3. Removing the file's
// error first and then finding the report covered would lose that error with nothing in its place.
TEST_F(ErrorMerge, ACoveredPathTooLongLeavesEveryRegisteredErrorInPlace) {
    report({5, 7, true, "/t/a/f"});  // a file of folder 7
    report({3, 1, false, "/t/z"});   // folder 3
    take_notices();
    // Folder 7 would replace the file of folder 7, but it lies in folder 3, already reported.
    report({7, 3, false, "/t/a"});
    EXPECT_EQ(summary(take_notices()), "");
    report({5, 7, true, "/t/a/f"});
    // Error 0 can only be withdrawn here if it survived the report above. The new id is 2, which
    // also shows that the covered report used up no id.
    EXPECT_EQ(summary(take_notices()), "-0 +2") << "the file's error is still registered";
}

// A local entry the system calls cannot reach: merged by path within its task, found from the
// configured tasks when the reporter does not know it, told apart from platform elements.
TEST_F(ErrorMerge, LocalEntriesTooLongMergeByFolderWithinTheirTask) {
    // Task 2 lies inside the folder of task 1, so a path below "/t/inner" matches both and the
    // deeper folder has to win.
    doubles.configuration_double->tasks = {{1, "/t"}, {2, "/t/inner"}, {3, "/u"}};
    struct local_case {
        const char* what;
        std::vector<std::pair<std::string, int>> before;  // path, task (0: found from the path)
        std::vector<too_long> platform_before;
        std::string path;
        int task;
        std::string expected;
    };
    // Task 0 means that the task is looked up from the path. "/t/inner/a/f" is found to belong to
    // task 2, so the error registered for task 1 on "/t/inner/a" does not cover it and the result
    // is "+1". A platform folder too long covers local entries inside it, but a local folder never
    // withdraws a platform error, as the last case shows.
    const local_case cases[] = {
        {"the same path again", {{"/t/a/f", 1}}, {}, "/t/a/f", 1, ""},
        {"an entry of a registered folder", {{"/t/a", 1}}, {}, "/t/a/b/f", 1, ""},
        {"the folder of registered entries", {{"/t/a/f", 1}, {"/t/a/g", 1}}, {}, "/t/a", 1, "-0 -1 +2"},
        {"a sibling", {{"/t/a/f", 1}}, {}, "/t/a/g", 1, "+1"},
        {"another task", {{"/t/a", 1}}, {}, "/t/a/f", 3, "+1"},
        {"the task found from the path", {{"/u/a", 3}}, {}, "/u/a/f", 0, ""},
        {"the innermost task holds it", {{"/t/inner/a", 1}}, {}, "/t/inner/a/f", 0, "+1"},
        {"inside a platform folder too long", {}, {{10, 5, false, "/t/a"}}, "/t/a/f", 1, ""},
        {"a platform folder inside stays", {}, {{10, 5, false, "/t/a/b"}}, "/t/a", 1, "+1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        error_manager::destroy_instance();
        for (const auto& p : c.platform_before) report(p);
        for (const auto& b : c.before) manager().add_local_path_too_long_error(b.first, b.second);
        // Discards the notices of both preparations; only what the last report causes is compared.
        take_notices();
        manager().add_local_path_too_long_error(c.path, c.task);
        EXPECT_EQ(summary(take_notices()), c.expected);
    }
}

TEST_F(ErrorMerge, ALocalEntryTooLongIsToldAsLocalWithoutALinkAndCanBeRetried) {
    // With an address configured a link could be built, so the empty obj2 below comes from the
    // entry being local and not from a missing address.
    doubles.configuration_double->url = "https://files.example.test/";
    // Calls already in the journal are counted first, so that only those made by the two reports
    // are measured.
    const auto before = doubles.calls.all().size();
    manager().add_local_path_too_long_error("/t/a/f", 1);
    report({10, 5, true, "/t/b/f"});
    const auto notices = take_notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].type, error_type::path_too_long);
    EXPECT_EQ(notices[0].obj, "/t/a/f");
    EXPECT_EQ(notices[0].obj2, "");
    EXPECT_EQ(notices[0].obj3, "1") << "the local side";
    // The platform file answers "0" in the same field, so the two sides can be told apart although
    // their type is the same.
    EXPECT_EQ(notices[1].obj3, "0");
    EXPECT_TRUE(notices[0].callbacks.retry);
    EXPECT_FALSE(notices[0].callbacks.hide);
    // The trees hold nothing of a local entry that was never sent.
    EXPECT_EQ(doubles.calls.all().size(), before + 2) << "only the platform file's look-up and removal";
}

TEST_F(ErrorMerge, PathTooLongNoticeLinksToTheFolderOnThePlatform) {
    doubles.configuration_double->url = "https://files.example.test/";
    // The link is the configured address followed by "#docs/" and a folder id. File 10 gives its
    // parent, 5, and folder 20 gives its own id, 20.
    report({10, 5, true, "/t/a/f"});
    report({20, 6, false, "/t/b"});
    const auto notices = take_notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].type, error_type::path_too_long);
    EXPECT_EQ(notices[0].obj, "/t/a/f");
    EXPECT_EQ(notices[0].obj2, "https://files.example.test/#docs/5") << "a file: its parent";
    EXPECT_EQ(notices[1].obj2, "https://files.example.test/#docs/20") << "a folder: itself";
    EXPECT_TRUE(notices[0].callbacks.retry);
    EXPECT_FALSE(notices[0].callbacks.hide);

    const auto calls = doubles.calls.all();
    // The whole journal is compared, so the order counts: the file's path is looked up before the
    // file is removed from the trees. For the folder there are two look-ups, as folder and as
    // file, and no removal.
    EXPECT_EQ(calls, (std::vector<std::string>{"file_path_by_id(1,10)", "remove_file(1,10)",
                                               "folder_path_by_id(1,20)", "file_path_by_id(1,20)"}));
}

// The notice takes its id from the same counter as the errors, so the name reported after it gets
// 2. Nothing is registered under id 1, which is why a retry answers false and a removal that asks
// for a notice gives none.
TEST_F(ErrorMerge, PathsTooLongAtInitialisationAreANoticeOnly) {
    manager().add_invalid_remote_name_error("/t/a", 1);
    manager().add_path_too_long_at_init_errors("/t", {"/t/long/one", "/t/long/two"});
    manager().add_invalid_remote_name_error("/t/b", 1);
    const auto notices = take_notices();
    ASSERT_EQ(summary(notices), "+0 +1 +2") << "the notice takes an id of its own";
    EXPECT_EQ(notices[1].type, error_type::path_too_long_at_init);
    EXPECT_FALSE(notices[1].has_callbacks);
    EXPECT_EQ(notices[1].obj, "/t");
    EXPECT_EQ(notices[1].obj2_list, (std::vector<std::string>{"/t/long/one", "/t/long/two"}));
    EXPECT_FALSE(manager().retry(1, true));
    manager().remove_error(1, true);
    EXPECT_TRUE(take_notices().empty()) << "no error stands behind it";
}

// Only the notice is held back on a repeat. The pause is ordered again each time, so syncing that
// was resumed while the error still stands is stopped once more.
TEST_F(ErrorMerge, LocalStorageNotifiesOnceAndPausesEveryTime) {
    manager().add_insufficient_local_storage_error();
    auto notices = take_notices();
    ASSERT_EQ(summary(notices), "+0");
    EXPECT_EQ(notices[0].type, error_type::insufficient_local_storage);
    EXPECT_TRUE(notices[0].callbacks.retry);
    EXPECT_EQ(doubles.calls.all(), (std::vector<std::string>{"set_paused(true)", "pause_all"}));
    EXPECT_EQ(error_test::mailbox_values<bool>(MSG_SYNC_PAUSED), std::vector<bool>{true});

    manager().add_insufficient_local_storage_error();
    EXPECT_TRUE(take_notices().empty());
    EXPECT_EQ(doubles.calls.count("pause_all"), 2u);
    EXPECT_EQ(doubles.calls.count("set_paused(true)"), 2u);
    // One value again and not two: the first reading took the earlier message out of the mailbox.
    EXPECT_EQ(error_test::mailbox_values<bool>(MSG_SYNC_PAUSED), std::vector<bool>{true});
}

// The error lines the user is shown since the last call.
std::vector<std::string> told_to_user() {
    // The whole group is fetched and only the errors are kept, so messages of other types are
    // dropped and cannot be read afterwards.
    std::vector<std::string> lines;
    for (const auto& message : msgdispatch::instance()->fetch_group(GUI_MSGS))
        if (message->get<guilogging::guilogging>(GUI_MSG_TYPE) == guilogging::error)
            lines.push_back(message->get<std::string>(GUI_MSG_MESSAGE));
    return lines;
}

TEST_F(ErrorMerge, ARefusedSecureConnectionIsOneErrorPerServerWithItsLatestReason) {
    translations::instance()->load();
    // Builds the expected line through the same translation, so the test does not depend on the
    // wording or the language.
    const auto told = [](const std::string& reason) {
        return translations::instance()->tr("TL_GUI_ERROR_SECURE_CONNECTION_PROBLEM", reason);
    };
    // The result is ignored on purpose: this empties the mailbox of lines left from before.
    told_to_user();
    manager().add_secure_connection_error("https://a:443", "unknown authority");
    auto notices = take_notices();
    ASSERT_EQ(summary(notices), "+0");
    EXPECT_EQ(notices[0].type, error_type::secure_connection);
    EXPECT_EQ(notices[0].obj, "https://a:443");
    EXPECT_EQ(notices[0].obj2, "unknown authority");
    EXPECT_TRUE(notices[0].callbacks.hide);
    EXPECT_FALSE(notices[0].callbacks.retry);

    manager().add_secure_connection_error("https://a:443", "unknown authority");
    EXPECT_EQ(summary(take_notices()), "") << "the same reason again";
    manager().add_secure_connection_error("https://b:8443", "unknown authority");
    EXPECT_EQ(summary(take_notices()), "+1") << "another server";
    // Server a held error 0 and server b holds 1. The changed reason withdraws 0 and registers 2,
    // and b's error is not touched.
    manager().add_secure_connection_error("https://a:443", "certificate has expired");
    notices = take_notices();
    ASSERT_EQ(summary(notices), "-0 +2") << "a new reason replaces the old one";
    EXPECT_EQ(notices[1].obj2, "certificate has expired");
    // Four reports give three lines, as the repeated reason for server a is not told again.
    EXPECT_EQ(told_to_user(), (std::vector<std::string>{told("unknown authority"), told("unknown authority"),
                                                        told("certificate has expired")}))
        << "each new reason once per server";

    // The error is found by its server address, so the caller need not know that its id has become
    // 2 in the meantime.
    manager().remove_secure_connection_error("https://a:443");
    EXPECT_EQ(summary(take_notices()), "-2");
    manager().remove_secure_connection_error("https://a:443");
    EXPECT_EQ(summary(take_notices()), "") << "nothing left for that server";
    manager().remove_secure_connection_error("https://b:8443");
    EXPECT_EQ(summary(take_notices()), "-1");
}

// The second argument of remove_error decides whether a removal is announced. Id 0 is removed with
// false and gives no notice; id 77 asks for one but matches no error.
TEST_F(ErrorMerge, RemovalAndHide) {
    manager().add_invalid_remote_name_error("/t/a", 1);
    manager().add_invalid_remote_name_error("/t/b", 1);
    const auto notices = take_notices();
    ASSERT_EQ(notices.size(), 2u);

    manager().remove_error(0, false);
    manager().remove_error(77, true);
    EXPECT_TRUE(take_notices().empty()) << "silent removal, unknown id";
    manager().add_invalid_remote_name_error("/t/a", 1);
    // "/t/a" could only be registered again because the silent removal really took place. Its id
    // is 2, as the id of a removed error is not given out again.
    EXPECT_EQ(summary(take_notices()), "+2") << "the removed error no longer covers the path";

    const error_callback hide = notices[1].callbacks;
    (*hide.hide)();
    EXPECT_EQ(summary(take_notices()), "-1");
    (*hide.hide)();
    EXPECT_TRUE(take_notices().empty()) << "hiding twice does nothing more";

    manager().add_invalid_remote_name_error("/t/c", 1);
    // The callbacks are copied out of a temporary list. The copy shares ownership of the hide
    // action, so the action itself still exists after both the list and the manager are gone.
    const error_callback later = take_notices().at(0).callbacks;
    error_manager::destroy_instance();
    (*later.hide)();
    EXPECT_TRUE(take_notices().empty()) << "an action outliving its manager does nothing";
}

}  // namespace
