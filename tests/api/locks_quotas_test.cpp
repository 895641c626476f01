// Locks and quotas against the emulator: lock and unlock statuses, the locks of a folder with
// another user's lock, quotas with and without a folder part, and the readers' refusals.
#include "api/apifunctions.h"
#include "api/locks_quotas.h"
#include "api/model/fileinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

// Gives each test a folder under the inherited root with one empty file in it. The suite parameter
// is a bool, and the suite is instantiated with both values, so each test runs twice.
class LocksQuotasTest : public api_test::CallTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the lines after it already use the inherited root,
        // client and emulator.
        CallTest::SetUp();
        docs = make_folder(root, "Docs");
        // The hash is the MD5 of zero bytes, so it agrees with a file that has no content yet.
        file = client.create_empty_file("a.txt", docs, "d41d8cd98f00b204e9800998ecf8427e").first->id;
        // Drops the requests the set-up itself caused, so that a test's request record begins with
        // its own calls.
        api_test::clear_requests(*emulator);
    }

    std::int64_t docs = 0;
    std::int64_t file = 0;
};

TEST_P(LocksQuotasTest, LockAndUnlock) {
    EXPECT_EQ(client.lock_file(file), lock_done);
    EXPECT_EQ(last_request().request_line, "PUT /api/lock/" + std::to_string(file) + " HTTP/1.1");
    EXPECT_EQ(last_request().body, "");
    EXPECT_TRUE(client.unlock_file(file));
    EXPECT_EQ(last_request().request_line, "DELETE /api/lock/" + std::to_string(file) + "?all HTTP/1.1");

    // Holds no query on purpose: the same path later fakes answers to the DELETE, whose target
    // ends in "?all", so answer_once has to match on the path alone.
    const std::string lock_path = "/api/lock/" + std::to_string(file);
    struct row {
        std::string effect;
        lock_result result;
        std::string line;
    };
    // Only 403, 402 and 423 have a result and an error line of their own. Every other failure
    // here, including a dropped connection and an HTML page, falls back to lock_failed without an
    // error line.
    const row rows[] = {
        {R"("status":403)", lock_permission_denied,
         "[API] (403) Le fichier n'a pas pu etre verrouille. Droits insuffisants."},
        {R"("status":402)", lock_payment_required,
         "[API] (402) Le fichier n'a pas pu etre verrouille. La plateforme a expire, paiement requis."},
        {R"("status":423)", lock_held_by_other,
         "[API] (423) Le fichier n'a pas pu etre verouille car il est deja verrouille par "
         "quelqu'un d'autre"},
        {R"("status":404)", lock_failed, ""},
        {R"("status":500)", lock_failed, ""},
        {R"("close":true)", lock_failed, ""},
        {R"("html":true)", lock_failed, ""},
    };
    for (const row& r : rows) {
        answer_once(lock_path, r.effect);
        // A new capture for each row, so that the comparison sees the error lines of this call
        // alone.
        kestro_test::log_capture log(0);
        EXPECT_EQ(client.lock_file(file), r.result) << r.effect;
        EXPECT_EQ(api_test::messages(log.text(), "ERROR"),
                  r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line});
    }
    // Another user's lock: locking is refused with 423.
    ASSERT_EQ(emulator->as_user("bob", "PUT", "/api/lock/" + std::to_string(file)).status, 403);
    // Until this grant bob has no rights, hence the 403 above. It is made on the root and reaches
    // the file two levels below it.
    api_test::control_json(*emulator, "PUT", "rights",
                           R"({"folder":)" + std::to_string(root) +
                               R"(,"login":"bob","rights":{"all":true},"actor":"alice"})");
    // Succeeds only because the file is unlocked here: the first lock was removed, and the faked
    // answers of the table left none behind.
    ASSERT_EQ(emulator->as_user("bob", "PUT", "/api/lock/" + std::to_string(file)).status, 200);
    EXPECT_EQ(client.lock_file(file), lock_held_by_other);
    // "?all" removes it whoever set it; only 204 counts.
    for (const char* effect : {R"("status":200)", R"("status":423)", R"("close":true)"}) {
        answer_once(lock_path, effect);
        EXPECT_FALSE(client.unlock_file(file)) << effect;
    }
    // After three faked failures bob's lock is still in place. This unfaked call removes it, and
    // the lock that follows proves it is gone.
    EXPECT_TRUE(client.unlock_file(file));
    EXPECT_EQ(client.lock_file(file), lock_done);
}

TEST_P(LocksQuotasTest, LocksOfAFolder) {
    api_test::control_json(*emulator, "PUT", "rights",
                           R"({"folder":)" + std::to_string(root) +
                               R"(,"login":"bob","rights":{"all":true},"actor":"alice"})");
    const std::int64_t second =
        client.create_empty_file("b.txt", docs, "d41d8cd98f00b204e9800998ecf8427e").first->id;
    ASSERT_EQ(client.lock_file(file), lock_done);
    ASSERT_EQ(emulator->as_user("bob", "PUT", "/api/lock/" + std::to_string(second)).status, 200);
    const auto locks = client.get_lock_files(docs);
    EXPECT_EQ(last_request().target, "/api/locks/" + std::to_string(docs));
    // An ASSERT, because elements 0 and 1 are dereferenced right below.
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0]->id, file);
    EXPECT_EQ(locks[0]->lock->owner, "alice");
    EXPECT_TRUE(locks[0]->lock->readable);
    EXPECT_FALSE(locks[0]->lock->writeable);
    EXPECT_EQ(locks[1]->id, second);
    EXPECT_EQ(locks[1]->lock->owner, "bob");
    // An entry of the locks answer identifies its file by id only, so the name keeps its empty
    // initial value.
    EXPECT_EQ(locks[1]->name, "");
    // The negative ids are all sent as folder 0, and that answer includes both locks although they
    // lie in Docs.
    for (std::int64_t pseudo : {-1, -2, -3}) {
        EXPECT_EQ(client.get_lock_files(pseudo).size(), 2u);
        EXPECT_EQ(last_request().target, "/api/locks/0");
    }
    const std::string path = "/api/locks/" + std::to_string(docs);
    struct row {
        std::string effect;
        std::size_t count;
        bool logged;
    };
    // Of the five elements in the first body only the first is kept: the others have a string for
    // a boolean, a number for owner_id, no file id, or are no object at all. One bad element does
    // not discard the good one. The kept id is 2^32 + 1, which would turn into 1 in a 32-bit
    // field.
    const row rows[] = {
        {R"("status":200,"body":[{"file":4294967297,"owner_id":"9","readable":true,"writeable":false,"owner":"x"},)"
         R"({"file":2,"owner_id":"9","readable":"true","writeable":false,"owner":"x"},)"
         R"({"file":3,"owner_id":9,"readable":true,"writeable":false,"owner":"x"},)"
         R"({"owner_id":"9","readable":true,"writeable":false,"owner":"x"},7])",
         1, false},
        {R"("status":200,"body":{"file":1})", 0, false},
        {R"("status":403)", 0, true},
        {R"("status":404)", 0, true},
        {R"("status":500)", 0, false},
        {R"("close":true)", 0, false},
    };
    for (const row& r : rows) {
        answer_once(path, r.effect);
        kestro_test::log_capture log(0);
        const auto read = client.get_lock_files(docs);
        EXPECT_EQ(read.size(), r.count) << r.effect;
        if (r.count == 1) {
            EXPECT_EQ(read[0]->id, 4294967297);
        }
        // The caller gets an empty list for a refusal and for a failure alike. Only the log
        // separates them: 403 and 404 write this line once, 500 and a closed connection do not.
        EXPECT_EQ(api_test::count_lines(log.text(), "ERROR", "[API] (404||403) get_lock_files."),
                  r.logged ? 1 : 0);
    }
}

TEST_P(LocksQuotasTest, Quotas) {
    auto [code, quota] = client.get_quotas(docs);
    ASSERT_EQ(code, API_OK);
    EXPECT_EQ(last_request().target, "/api/quotas?folder=" + std::to_string(docs));
    // A quota that is not set is an empty optional, which differs from a quota of 0. The folder
    // also stays empty, although the request named one, until the folder has a quota.
    EXPECT_FALSE(quota->platform_quota);
    EXPECT_FALSE(quota->user_quota);
    EXPECT_FALSE(quota->folder_quota);
    EXPECT_FALSE(quota->folder);
    api_test::control_json(*emulator, "PUT", "folder-quota",
                           R"({"folder":)" + std::to_string(docs) + R"(,"quota":1000})");
    auto limited = client.get_quotas(docs);
    ASSERT_EQ(limited.first, API_OK);
    EXPECT_EQ(limited.second->folder_quota, std::optional<std::uint64_t>(1000));
    EXPECT_EQ(limited.second->folder, std::optional<std::int64_t>(docs));
    // Zero and the negative ids ask for the account as a whole, so the request carries no folder
    // parameter.
    for (std::int64_t whole : {0, -1, -2, -3}) {
        auto account = client.get_quotas(whole);
        EXPECT_EQ(account.first, API_OK);
        EXPECT_EQ(last_request().target, "/api/quotas");
        EXPECT_EQ(account.second->folder_used, 0u);
        EXPECT_FALSE(account.second->folder);
    }
    struct row {
        std::string body;
        bool read;
    };
    // The folder part may be absent, and a quota may be null, but a missing quota key, a negative
    // or fractional number, a missing user part or a folder that is no object rejects the whole
    // answer.
    const row rows[] = {
        {R"({"platform":{"quota":null,"used":5},"user":{"quota":10737418240,"used":3}})", true},
        {R"({"platform":{"quota":1,"used":5},"user":{"quota":2,"used":3},"folder":{"quota":null,"used":1,"folder":null}})", true},
        {R"({"platform":{"quota":1,"used":5},"user":{"quota":2,"used":3},"folder":7})", false},
        {R"({"platform":{"quota":1,"used":5},"user":{"quota":2,"used":3},"folder":{"used":1,"folder":null}})", false},
        {R"({"platform":{"quota":1,"used":-5},"user":{"quota":2,"used":3}})", false},
        {R"({"platform":{"quota":1,"used":5}})", false},
        {R"({"platform":{"quota":1.5,"used":5},"user":{"quota":2,"used":3}})", false},
        {R"([])", false},
    };
    for (const row& r : rows) {
        answer_once("/api/quotas", R"("status":200,"body":)" + r.body);
        const auto read = client.get_quotas(docs);
        // The status is 200 in every row, so the error code comes from the body alone, and a
        // rejected body yields a null record instead of a half-filled one.
        EXPECT_EQ(read.first, r.read ? API_OK : API_OTHER_ERROR) << r.body;
        EXPECT_EQ(read.second != nullptr, r.read) << r.body;
    }
    // Calls the parser without the client to check the values: null becomes an empty optional, and
    // 10737418240 (10 * 2^30) does not fit in 32 bits.
    const auto record = jsonparsing::get_quota_infos(rows[0].body);
    EXPECT_FALSE(record->platform_quota);
    EXPECT_EQ(record->platform_used, 5u);
    EXPECT_EQ(record->user_quota, std::optional<std::uint64_t>(10737418240));
    for (const char* effect : {R"("status":500)", R"("close":true)", R"("html":true)"}) {
        answer_once("/api/quotas", effect);
        EXPECT_EQ(client.get_quotas(docs).first, API_OTHER_ERROR) << effect;
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, LocksQuotasTest, ::testing::Bool(), api_test::scheme_name);

}  // namespace
