// Uploads refused for an exhausted quota, with the platform's quota reply scripted.

#include "error_notices.h"

#include <gtest/gtest.h>

namespace {

using error_test::manager;
using error_test::notice;
using error_test::take_notices;
using shape = notice::shape;

// All three sections share one used value, so a test chooses the exceeded one by the limits alone;
// nullopt means no limit. With a user quota of 1000 and 900 used, an upload of 100 still fits and
// one of 101 does not. Without folder_id the error falls back on the folder of the upload.
quota_reply reply_with(std::optional<std::uint64_t> platform_quota, std::optional<std::uint64_t> user_quota,
                       std::optional<std::uint64_t> folder_quota, std::uint64_t used,
                       std::optional<std::uint64_t> folder_id = std::nullopt) {
    quota_record record;
    record.platform = {used, platform_quota};
    record.user = {used, user_quota};
    record.folder = {used, folder_quota};
    record.folder_id = folder_id;
    quota_reply reply;
    reply.answer = platform_answer::ok;
    reply.record = record;
    return reply;
}

class StorageErrors : public error_test::fixture {
protected:
    // Counts over the whole test, as replacing the manager does not empty the call log;
    // expectations on it are running totals.
    std::size_t quota_requests() const {
        std::size_t n = 0;
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        for (const auto& call : doubles.calls.all()) n += call.rfind("quotas(", 0) == 0 ? 1 : 0;
        return n;
    }
    // The refused uploads an error holds, read back through its retry.
    std::vector<std::string> requeued_paths(std::uint32_t id) {
        // Works once per error: the successful retry withdraws it and leaves a removal notice for
        // the next take_notices. The results are whole log entries such as
        // "addLocalCreatedEvent(/t/a/one,1)", not bare paths.
        const auto before = doubles.calls.all().size();
        EXPECT_TRUE(manager().retry(id, true));
        const auto calls = doubles.calls.all();
        return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    }
};

TEST_F(StorageErrors, UserQuotaExceeded) {
    // 900 used plus the 200 of the upload makes 1100, beyond the user quota of 1000. The notice
    // reports the 900 and the 1000, not the size of the upload.
    doubles.platform_double->set_quota(reply_with(std::nullopt, 1000, std::nullopt, 900));
    manager().add_insufficient_remote_storage_error("/t/a/big.iso", 12, 200, 1);
    const auto notices = take_notices();
    ASSERT_EQ(notices.size(), 1u);
    const notice& n = notices[0];
    EXPECT_EQ(n.type, error_type::insufficient_remote_storage);
    EXPECT_EQ(n.obj, "1") << "user quota";
    EXPECT_EQ(n.obj2, "") << "no link for a user quota";
    EXPECT_EQ(n.obj3, "");
    EXPECT_EQ(n.obj4, 900u);
    EXPECT_EQ(n.obj5, 1000u);
    EXPECT_TRUE(n.callbacks.retry);
    EXPECT_FALSE(n.callbacks.hide);
    // The exact list also shows that no folder name is asked for when the user quota is the cause.
    EXPECT_EQ(doubles.calls.all(), std::vector<std::string>{"quotas(12)"});
}

TEST_F(StorageErrors, ASecondRefusalJoinsTheFirstWithoutAskingTheQuotaAgain) {
    doubles.platform_double->set_quota(reply_with(std::nullopt, 1000, std::nullopt, 900));
    manager().add_insufficient_remote_storage_error("/t/a/one", 12, 200, 1);
    // The new reply would leave room, as 4000 + 300 is below 5000. If the manager asked again, the
    // second upload would not be registered or the numbers would change.
    doubles.platform_double->set_quota(reply_with(std::nullopt, 5000, std::nullopt, 4000));
    manager().add_insufficient_remote_storage_error("/u/two", 99, 300, 2);
    const auto notices = take_notices();
    // Joining is a replacement: the first error is added as 0, then removed, and the joint one is
    // added as 1.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[1].what, shape::removed);
    EXPECT_EQ(notices[1].id, 0u);
    EXPECT_EQ(notices[2].what, shape::added);
    EXPECT_EQ(notices[2].id, 1u);
    EXPECT_EQ(notices[2].obj4, 900u) << "used and quota of the first report";
    EXPECT_EQ(notices[2].obj5, 1000u);
    EXPECT_EQ(quota_requests(), 1u);

    const auto requeued = requeued_paths(1);
    ASSERT_EQ(requeued.size(), 2u);
    // Searched for rather than compared as a list, so the order of the held uploads is left open;
    // each must keep its own task, 1 and 2.
    EXPECT_NE(std::find(requeued.begin(), requeued.end(), "addLocalCreatedEvent(/t/a/one,1)"), requeued.end());
    EXPECT_NE(std::find(requeued.begin(), requeued.end(), "addLocalCreatedEvent(/u/two,2)"), requeued.end());
}

TEST_F(StorageErrors, NothingIsRegisteredUnlessTheUploadGoesBeyondAQuota) {
    struct quota_case {
        const char* what;
        quota_reply reply;
        std::uint64_t size;
    };
    // Two ways of having no usable quota: a request that failed, and one answered ok whose record
    // stays empty.
    quota_reply failed;
    failed.answer = platform_answer::no_response;
    quota_reply unreadable;
    unreadable.answer = platform_answer::ok;
    // The first case fixes the boundary: 800 + 200 equals 1000 and is still allowed. The huge size
    // in the cases without a limit or a record shows that size alone registers nothing.
    const quota_case cases[] = {
        {"exactly at the quota", reply_with(1000, 1000, 1000, 800), 200},
        {"no quota at all", reply_with(std::nullopt, std::nullopt, std::nullopt, 800), 1u << 30},
        {"room left everywhere", reply_with(5000, 4000, 3000, 800), 200},
        {"the quota read failed", failed, 1u << 30},
        {"an answer without a record", unreadable, 1u << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        doubles.platform_double->set_quota(c.reply);
        manager().add_insufficient_remote_storage_error("/t/a/f", 12, c.size, 1);
        EXPECT_TRUE(take_notices().empty());
    }
    seams::reset_all();
    manager().add_insufficient_remote_storage_error("/t/a/f", 12, 1u << 30, 1);
    EXPECT_TRUE(take_notices().empty()) << "without the platform client";
}

TEST_F(StorageErrors, TheFirstExceededSectionDecidesPlatformThenUserThenFolder) {
    struct level_case {
        quota_reply reply;
        const char* level;
        std::uint64_t limit;
    };
    // In the first case all three sections are exceeded, 900 + 200 against 1000, and the platform
    // wins; each following case gives the section before it room or no limit. In the last one used
    // plus size passes the 64-bit range and would wrap to 189, which looks like plenty of room, so
    // a plain sum cannot decide it.
    const level_case cases[] = {
        {reply_with(1000, 1000, 1000, 900), "2", 1000},
        {reply_with(5000, 1000, 1000, 900), "1", 1000},
        {reply_with(std::nullopt, 5000, 1000, 900), "0", 1000},
        {reply_with(std::nullopt, std::nullopt, std::numeric_limits<std::uint64_t>::max(),
                    std::numeric_limits<std::uint64_t>::max() - 10),
         "0", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // An error left from the case before would take the upload in without reading the new
        // quota reply.
        error_manager::destroy_instance();
        doubles.platform_double->set_quota(c.reply);
        manager().add_insufficient_remote_storage_error("/t/a/f", 12, 200, 1);
        const auto notices = take_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].obj, c.level);
        EXPECT_EQ(notices[0].obj5, c.limit);
    }
}

TEST_F(StorageErrors, AFolderQuotaNamesItsFolderAndLinksToIt) {
    // The exceeded folder, 77, is not the upload's own, 12. Link and name must follow the record,
    // and the name needs a second request.
    doubles.platform_double->set_quota(reply_with(std::nullopt, std::nullopt, 1000, 990, 77));
    doubles.platform_double->set_folder_name(77, "Projects");
    manager().add_insufficient_remote_storage_error("/t/Projects/2024/plan.pdf", 12, 20, 1);
    auto notices = take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].obj, "0");
    EXPECT_EQ(notices[0].obj2, "https://files.example.test/#docs/77");
    EXPECT_EQ(notices[0].obj3, "Projects");
    EXPECT_EQ(doubles.calls.all(), (std::vector<std::string>{"quotas(12)", "folder_name(77)"}));

    error_manager::destroy_instance();
    // Without a folder id in the record, the link uses 12 and the name comes from the path: the
    // folder holding plan.pdf is 2024.
    doubles.platform_double->set_quota(reply_with(std::nullopt, std::nullopt, 1000, 990));
    manager().add_insufficient_remote_storage_error("/t/Projects/2024/plan.pdf", 12, 20, 1);
    notices = take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].obj2, "https://files.example.test/#docs/12") << "the upload's own folder";
    EXPECT_EQ(notices[0].obj3, "2024") << "named after its local folder";
}

TEST_F(StorageErrors, FolderQuotaErrorsMergeByFolder) {
    doubles.platform_double->set_quota(reply_with(std::nullopt, std::nullopt, 1000, 990));
    manager().add_insufficient_remote_storage_error("/t/a/b/f1", 5, 20, 1);  // folder 5, /t/a/b
    // Folder id 6 differs from 5, so only the path can match: /t/a/b/c lies inside /t/a/b. The
    // three notices are the first error, its removal and the joint one.
    manager().add_insufficient_remote_storage_error("/t/a/b/c/f2", 6, 20, 1);
    EXPECT_EQ(take_notices().size(), 3u) << "a path inside the folder joins it";
    EXPECT_EQ(quota_requests(), 1u);

    manager().add_insufficient_remote_storage_error("/t/x/f3", 8, 20, 1);
    EXPECT_EQ(take_notices().size(), 1u) << "another folder: a second error";
    EXPECT_EQ(quota_requests(), 2u);

    // Folder 4 above /t/a/b: the new error takes the one inside it over.
    manager().add_insufficient_remote_storage_error("/t/a/f4", 4, 20, 1);
    auto notices = take_notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].what, shape::removed);
    // Id 1 is the joint error of f1 and f2. The one for /t/x is not inside /t/a and stays.
    EXPECT_EQ(notices[0].id, 1u);
    EXPECT_EQ(notices[1].what, shape::added);
    EXPECT_EQ(quota_requests(), 3u);
    const auto requeued = requeued_paths(notices[1].id);
    EXPECT_EQ(requeued.size(), 3u) << "f1, f2 and f4";
    EXPECT_EQ(take_notices().size(), 1u) << "the retried error is withdrawn";

    // The same folder reported by the platform for two different local folders.
    doubles.platform_double->set_quota(reply_with(std::nullopt, std::nullopt, 1000, 990, 40));
    // Folder 40 is known only from the reply, so the second upload has to ask before it can be
    // matched, which brings the total from 3 to 5.
    manager().add_insufficient_remote_storage_error("/s/p/g1", 41, 20, 1);
    manager().add_insufficient_remote_storage_error("/s/q/g2", 42, 20, 1);
    notices = take_notices();
    ASSERT_EQ(notices.size(), 3u) << "one added, then the removal and the joint error";
    EXPECT_EQ(notices[1].what, shape::removed);
    EXPECT_EQ(notices[1].id, notices[0].id);
    EXPECT_EQ(quota_requests(), 5u) << "neither folder id nor path matched the first";
}

TEST_F(StorageErrors, AnErrorGrowsToTheParentFolderOfAnUploadNextToIt) {
    doubles.platform_double->set_quota(reply_with(std::nullopt, std::nullopt, 1000, 990));
    manager().add_insufficient_remote_storage_error("/t/a/b/f1", 4, 20, 1);  // folder 4 is /t/a/b
    // The shared id 4 joins this upload although /t/a is not inside /t/a/b, and the error's local
    // folder moves up to /t/a. Without that move the next upload, in /t/a/c with id 9, would match
    // neither by id nor by path.
    manager().add_insufficient_remote_storage_error("/t/a/f2", 4, 20, 1);    // same folder id
    manager().add_insufficient_remote_storage_error("/t/a/c/f3", 9, 20, 1);  // inside /t/a now
    // One notice for the first error and two for each of the two joins.
    EXPECT_EQ(take_notices().size(), 5u);
    EXPECT_EQ(quota_requests(), 1u);
}

}  // namespace
