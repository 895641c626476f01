// The retry of the notifications: local storage, quotas and paths too long, on the caller's
// thread and through the action's own thread.

#include "error_notices.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using error_test::manager;
using error_test::notice;
using error_test::take_notices;
using error_test::wait_notices;
using shape = notice::shape;

// Each test drives the manager and then reads two logs: the notices it posted and the calls it
// made on the doubles. Taking notices empties their queue, while the call log keeps growing, so
// the tests drain the first and remember the length of the second before the step they examine.
class ErrorRetry : public error_test::fixture {
protected:
    // A path-too-long error of a file (element 10 in folder 5) or of a folder (element 20).
    std::uint32_t register_too_long(bool file) {
        // One notice is expected, which holds only while the manager has no error for the same
        // element: replacing one posts its removal first.
        register_again(file);
        const auto notices = take_notices();
        EXPECT_EQ(notices.size(), 1u);
        // The expectation above does not stop the test, so an empty list has to be handled here;
        // back() on it would be undefined.
        return notices.empty() ? 0 : notices.back().id;
    }
    // Repeats the same arguments on purpose: by the number of notices a second call brings, a test
    // can tell whether the first error was still kept.
    void register_again(bool file) {
        if (file) {
            manager().add_path_too_long_error(900, 10, 5, true, "/t/a/f", 1);
        } else {
            manager().add_path_too_long_error(901, 20, 6, false, "/t/b", 1);
        }
    }
    // Returns the tail of the call log, where n is its length noted earlier: with n = 3 and five
    // calls logged, the last two come back.
    std::vector<std::string> calls_since(std::size_t n) const {
        const auto all = doubles.calls.all();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(n), all.end());
    }
};

TEST_F(ErrorRetry, LocalStorageResumesTransfersAndWithdrawsTheNotice) {
    manager().add_insufficient_local_storage_error();
    // Taking the notice also empties the queue, so that the wait below counts only what the retry
    // posts.
    const notice added = take_notices().at(0);
    // The values are dropped on purpose: pause messages already in the mailbox are taken out, and
    // the check below sees only the one from the retry.
    error_test::mailbox_values<bool>(MSG_SYNC_PAUSED);
    const auto before = doubles.calls.all().size();

    (*added.callbacks.retry)();  // returns at once; the retry runs on a thread of its own
    // The calls are compared only after this wait, because the retry fills the log from another
    // thread and an earlier look could find it half done.
    const auto notices = wait_notices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, shape::removed);
    EXPECT_EQ(notices[0].id, added.id);
    EXPECT_EQ(calls_since(before), (std::vector<std::string>{"set_paused(false)", "resume_all"}));
    EXPECT_EQ(error_test::mailbox_values<bool>(MSG_SYNC_PAUSED), std::vector<bool>{false});

    EXPECT_FALSE(manager().retry(added.id, true)) << "the error is gone";
    manager().add_insufficient_local_storage_error();
    EXPECT_EQ(take_notices().size(), 1u) << "a new shortage is notified again";
}

TEST_F(ErrorRetry, PathTooLongAsksWhereTheElementIsAndKeepsTheErrorUnlessItIsGone) {
    struct answer_case {
        const char* what;
        bool file;
        parent_reply reply;
        bool result;
        std::vector<std::string> calls;  // after the parent request
        std::string notices;             // "removed", "failed" or ""
    };
    // Three outcomes are covered. An element that is found is queued again with the event, target
    // and task it was registered with, as 900, 10 and 1 for the file. One that is gone or
    // forbidden counts as success with nothing queued. Any other answer fails and keeps the error.
    // The file's event carries the parent from the reply, 5, while the folder's carries 0 although
    // the reply says 6.
    const answer_case cases[] = {
        {"a file found", true, {platform_answer::ok, 5}, true,
         {"addRemoteEvent(type 3, option 0, event 900, target 10, parent 5, task 1, no check)"}, "removed"},
        {"a folder found", false, {platform_answer::ok, 6}, true,
         {"addRemoteEvent(type 27, option 6, event 901, target 20, parent 0, task 1, no check)"}, "removed"},
        {"not found", true, {platform_answer::not_found, 0}, true, {}, "removed"},
        {"permission denied", false, {platform_answer::permission_denied, 0}, true, {}, "removed"},
        {"unknown answer", true, {platform_answer::unknown, 0}, false, {}, "failed"},
        {"no response", true, {platform_answer::no_response, 0}, false, {}, "failed"},
        {"token refused", false, {platform_answer::token_invalid, 0}, false, {}, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that fail leave their error behind. With the same manager the next registration
        // could replace it and post two notices where register_too_long expects one.
        error_manager::destroy_instance();
        const std::uint32_t id = register_too_long(c.file);
        doubles.platform_double->set_parent(c.file ? 10 : 20, c.reply);
        const auto before = doubles.calls.all().size();
        EXPECT_EQ(manager().retry(id, true), c.result);
        auto calls = calls_since(before);
        // Has to be an ASSERT, since front() and begin() below need at least one call.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.file ? "file_parent(10)" : "folder_parent(20)");
        // The lookup comes first in every case, so it is cut off before the rest is compared with
        // the table.
        calls.erase(calls.begin());
        EXPECT_EQ(calls, c.calls);
        const auto notices = take_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].id, id);
        EXPECT_EQ(notices[0].what, c.notices == "removed" ? shape::removed : shape::retry_failed);
        // Reported again: a kept error is replaced (its removal first), a dropped one is not.
        register_again(c.file);
        EXPECT_EQ(take_notices().size(), c.result ? 1u : 2u);
    }
}

TEST_F(ErrorRetry, AFailedRetryReportsOnlyWhenAskedAndLeavesTheErrorForTheNextTry) {
    const std::uint32_t id = register_too_long(true);
    // The lookup is scripted to succeed, which leaves the queue's refusal as the only reason for
    // the failure.
    doubles.platform_double->set_parent(10, {platform_answer::ok, 5});
    doubles.queue_double->accepting = false;
    EXPECT_FALSE(manager().retry(id, false)) << "the event queue refused the event";
    EXPECT_TRUE(take_notices().empty());
    EXPECT_FALSE(manager().retry(id, true));
    auto notices = take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, shape::retry_failed);

    // The same id still works after two failed tries: a failure neither drops the error nor gives
    // it a new number.
    doubles.queue_double->accepting = true;
    EXPECT_TRUE(manager().retry(id, true));
    notices = take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, shape::removed);
}

TEST_F(ErrorRetry, StorageErrorsQueueEveryRefusedUploadAgain) {
    quota_reply reply;
    reply.answer = platform_answer::ok;
    reply.record = quota_record{};
    // Used equals the limit, so even the uploads of size 1 below go beyond it: 100 + 1 > 100.
    reply.record->user = {100, 100};
    doubles.platform_double->set_quota(reply);
    manager().add_insufficient_remote_storage_error("/t/a", 3, 1, 1);
    manager().add_insufficient_remote_storage_error("/t/b", 3, 1, 1);
    // The second upload joins the first error, which is withdrawn and added again under a new id;
    // only the last notice has the id that is still valid.
    const std::uint32_t id = take_notices().back().id;

    doubles.queue_double->accepting = false;
    EXPECT_FALSE(manager().retry(id, true)) << "the queue refused: the uploads would be lost";
    EXPECT_EQ(take_notices().at(0).what, shape::retry_failed);
    doubles.queue_double->accepting = true;
    // Noted after the refused try, so that its attempts do not count among the calls of the
    // successful one.
    const auto before = doubles.calls.all().size();
    EXPECT_TRUE(manager().retry(id, true));
    EXPECT_EQ(calls_since(before), (std::vector<std::string>{"addLocalCreatedEvent(/t/a,1)",
                                                            "addLocalCreatedEvent(/t/b,1)"}));
    EXPECT_EQ(take_notices().at(0).what, shape::removed);
}

// A local entry too long is looked at again as a new local entry, which registers it again while
// its path is still too long; without its task nothing can be queued.
TEST_F(ErrorRetry, ALocalEntryTooLongIsQueuedAgainAsANewLocalEntry) {
    manager().add_local_path_too_long_error("/t/deep/f", 1);
    manager().add_local_path_too_long_error("/elsewhere/f", 0);
    const auto notices = take_notices();
    ASSERT_EQ(notices.size(), 2u);
    const auto before = doubles.calls.all().size();
    EXPECT_TRUE(manager().retry(notices[0].id, true));
    EXPECT_EQ(calls_since(before), std::vector<std::string>{"addLocalCreatedEvent(/t/deep/f,1)"});
    const auto removed = take_notices();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].what, shape::removed);
    EXPECT_EQ(removed[0].id, notices[0].id);

    EXPECT_FALSE(manager().retry(notices[1].id, true)) << "no task holds it";
    EXPECT_EQ(take_notices().at(0).what, shape::retry_failed);
    // The first retry withdrew the error for this path, so reporting it again posts a single added
    // notice and at(0) is the new error, not a removal.
    doubles.queue_double->accepting = false;
    manager().add_local_path_too_long_error("/t/deep/f", 1);
    EXPECT_FALSE(manager().retry(take_notices().at(0).id, true)) << "the queue refused it";
}

TEST_F(ErrorRetry, OnlyPathsQuotasAndLocalStorageCanBeRetried) {
    manager().add_invalid_remote_name_error("/t/a", 1);
    manager().add_insufficient_remote_right_error("/t/b", 1);
    manager().add_invalid_case_error_for_remote_change("/t/c", 3, 1);
    // These kinds are refused in both ways: the notice carries no retry callback, and a direct
    // call with the id returns false. Although reporting is asked for, no failure notice follows,
    // unlike a retry that was tried and failed.
    for (const auto& n : take_notices()) {
        EXPECT_FALSE(manager().retry(n.id, true));
        EXPECT_FALSE(n.callbacks.retry);
    }
    EXPECT_FALSE(manager().retry(1234, true)) << "unknown id";
    EXPECT_TRUE(take_notices().empty()) << "no message for any of them";
}

TEST_F(ErrorRetry, ARetryThatIsRunningIsNotStartedTwiceNorRegisteredAgain) {
    const std::uint32_t id = register_too_long(true);
    // An unknown answer makes the held retry fail in the end, so the error is still there to be
    // replaced in the last step.
    doubles.platform_double->set_parent(10, {platform_answer::unknown, 0});
    // Closed before the thread starts; otherwise the lookup could be over before the second retry
    // is tried.
    doubles.platform_double->close_gate();
    // The explicit launch policy matters: a deferred call would run only at first.get(), and the
    // wait below would have nothing to wait for. Up to open_gate only EXPECT is used, since
    // leaving early would make the future's destructor wait for a retry that is still held.
    auto first = std::async(std::launch::async, [id] { return manager().retry(id, true); });
    doubles.platform_double->wait_for_held(1);

    EXPECT_FALSE(manager().retry(id, true)) << "the second answers at once";
    manager().add_path_too_long_error(900, 10, 5, true, "/t/a/f", 1);
    EXPECT_TRUE(take_notices().empty()) << "the same element while its retry runs";

    // Must come before first.get(), which blocks until the held lookup is let through.
    doubles.platform_double->open_gate();
    EXPECT_FALSE(first.get());
    EXPECT_EQ(take_notices().at(0).what, shape::retry_failed);
    manager().add_path_too_long_error(900, 10, 5, true, "/t/a/f", 1);
    const auto notices = take_notices();
    ASSERT_EQ(notices.size(), 2u) << "once the retry ended, a new report replaces the error";
    EXPECT_EQ(notices[0].what, shape::removed);
    EXPECT_EQ(notices[0].id, id);
}

TEST_F(ErrorRetry, WithoutThePlatformOrTheEngineARetryFails) {
    const std::uint32_t id = register_too_long(false);
    // Only the platform seam is emptied here; the lookup for the path has nobody to ask, so the
    // retry fails and says so.
    seam<platform_queries>::clear();
    EXPECT_FALSE(manager().retry(id, true));
    EXPECT_EQ(take_notices().at(0).what, shape::retry_failed);

    // With every seam empty, a local storage retry still succeeds and withdraws its notice, unlike
    // the path retry above, which depends on an answer.
    seams::reset_all();
    manager().add_insufficient_local_storage_error();
    const std::uint32_t local = take_notices().at(0).id;
    EXPECT_TRUE(manager().retry(local, true)) << "nothing was paused, nothing to resume";
    EXPECT_EQ(take_notices().at(0).what, shape::removed);
}

}  // namespace
