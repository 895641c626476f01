// The small folder reads against the emulator (existence, path, fields, parent, roots) with
// their status tables and log lines, and the seams of the lower layers that they fill.
#include "api/api_seams.h"
#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"

#include "core/platform_queries.h"
#include "core/seam.h"
#include "database/remote_folder_paths.h"
#include "filesystem/platform_folder_rights.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <list>

namespace {

// Checks the small folder reads against an emulator: their targets, result codes, log lines and
// strictness about field types. Each test starts from one folder, docs, under root; most then
// queue single replies with answer_once and walk a table of expected results. The last two tests
// reach the same platform through the seams, first without a session and then with one, so there
// the order of install_api_seams, the first reads and test_session::install is part of what is
// tested.
class FolderReadsTest : public api_test::CallTest {
protected:
    // The requests are cleared after the folder is made, so the first entry in a test's log comes
    // from the test itself. FolderExistsStatusTable needs this, as it expects exactly one request.
    void SetUp() override {
        CallTest::SetUp();
        docs = make_folder(root, "Docs");
        api_test::clear_requests(*emulator);
    }

    std::int64_t docs = 0;
};

TEST_P(FolderReadsTest, FolderExistsStatusTable) {
    EXPECT_EQ(client.folder_exists(docs), API_OK);
    auto log = api_test::requests(*emulator);
    ASSERT_EQ(log.size(), 1u);
    // Existence is asked with HEAD, and the answer comes from the status alone.
    EXPECT_EQ(log[0].request_line,
              "HEAD /api/folder/" + std::to_string(docs) + "?depth=0&_query=folder.id HTTP/1.1");
    // The pseudo spaces and 0 have no folder address of their own, so they are all asked through
    // /api/folders without an id. Clearing the log on each pass makes entry 0 the request of that
    // pass.
    for (std::int64_t space : {-1, -2, -3, 0}) {
        api_test::clear_requests(*emulator);
        EXPECT_EQ(client.folder_exists(space), API_OK);
        EXPECT_EQ(api_test::requests(*emulator).at(0).request_line,
                  "HEAD /api/folders?depth=0&_query=folder.id HTTP/1.1");
    }
    const std::string path = "/api/folder/" + std::to_string(docs);
    // A closed connection gives API_OTHER_ERROR here, not API_NO_RESPONSE, so a caller cannot tell
    // it from a 500. Statuses without a code of their own, such as 423, end there too.
    const std::pair<std::string, ApiResponse> rows[] = {
        {R"("status":401)", API_TOKEN_INVALID}, {R"("status":402)", API_PAYMENT_REQUIRED},
        {R"("status":403)", API_PERMISSION_DENIED}, {R"("status":404)", API_NOT_FOUND},
        {R"("status":507)", API_INSUFFICIENT_STORAGE}, {R"("status":500)", API_OTHER_ERROR},
        {R"("status":423)", API_OTHER_ERROR}, {R"("close":true)", API_OTHER_ERROR},
        {R"("html":true)", API_OTHER_ERROR}};
    // The capture spans the whole table and the unknown id after it, so the final check proves
    // that none of these failures writes an ERROR line.
    kestro_test::log_capture capture(0);
    for (const auto& [effect, code] : rows) {
        answer_once(path, effect);
        EXPECT_EQ(client.folder_exists(docs), code) << effect;
    }
    EXPECT_EQ(client.folder_exists(999999), API_NOT_FOUND);
    EXPECT_TRUE(api_test::messages(capture.text(), "ERROR").empty());
}

// The returned string carries both paths and failures: "401", "403", "404" and "no_connection" are
// errors, while a real path starts with a slash. Callers have to tell them apart by content.
TEST_P(FolderReadsTest, FolderPathTable) {
    auto session = api_test::test_session::install(client);
    // The path lists the ids of the folders above, not their names, and leaves out the folder
    // itself: docs, lying directly under root, gives root's id between two slashes.
    EXPECT_EQ(client.get_folder_path(docs), "/" + std::to_string(root) + "/");
    EXPECT_EQ(last_request().target, "/api/folder/" + std::to_string(docs) + "?depth=0&_query=file.path");

    kestro_test::log_capture log(0);
    // The company space is asked as folder 0, which the platform does not know.
    EXPECT_EQ(client.get_folder_path(-3), "404");
    EXPECT_EQ(last_request().target, "/api/folder/0?depth=0&_query=file.path");
    EXPECT_TRUE(api_test::has_line(log.text(), "INFO",
                                   "[API] (404) Impossible de recuperer certaines informations du "
                                   "dossier distant. Le dossier n'existe pas. foid=0"));
    const std::string path = "/api/folder/" + std::to_string(docs);
    const std::string id = std::to_string(docs);
    answer_once(path, R"("status":401)");
    EXPECT_EQ(client.get_folder_path(docs), "401");
    answer_once(path, R"("status":403)");
    EXPECT_EQ(client.get_folder_path(docs), "403");
    // A successful reply without a path gives an empty string, a further result beside the error
    // words.
    answer_once(path, R"("status":200,"body":{"other":1})");
    EXPECT_EQ(client.get_folder_path(docs), "");
    const std::string text = log.text();
    EXPECT_TRUE(api_test::has_line(text, "INFO",
                                   "[API] (401) Impossible de recuperer certaines informations du "
                                   "dossier distant. Token invalide. foid=" + id));
    EXPECT_TRUE(api_test::has_line(text, "INFO",
                                   "[API] (403) Impossible de recuperer certaines informations du "
                                   "dossier distant. Droits insuffisants. foid=" + id));

    // Without a reply the session is dropped; an error status keeps it.
    answer_once(path, R"("status":500)");
    EXPECT_EQ(client.get_folder_path(docs), "no_connection");
    EXPECT_EQ(session->drops(), 0);
    answer_once(path, R"("html":true)");
    EXPECT_EQ(client.get_folder_path(docs), "no_connection");
    EXPECT_EQ(session->drops(), 0);
    // The drop count adds up over the test, so the closed connection comes last: the two replies
    // before it must leave the count at 0 and this one raises it to 1.
    answer_once(path, R"("close":true)");
    EXPECT_EQ(client.get_folder_path(docs), "no_connection");
    EXPECT_EQ(session->drops(), 1);
}

TEST_P(FolderReadsTest, FolderFieldsTable) {
    const std::int64_t inner = make_folder(docs, "Inner");
    // The names are requested in the given order with the "folder." prefix. The count of 1 comes
    // from the Inner folder made just before.
    auto bag = client.get_folder_fields(docs, 1, {"name", "id", "nb_folders"});
    EXPECT_EQ(last_request().target, "/api/folder/" + std::to_string(docs) +
                                 "?depth=1&_query=folder.name,folder.id,folder.nb_folders");
    ASSERT_EQ(bag.get<ApiResponse>("return_value"), API_OK);
    EXPECT_EQ(bag.get<std::string>("name"), "Docs");
    EXPECT_EQ(bag.get<std::int64_t>("id"), docs);
    EXPECT_EQ(bag.get<int>("nb_folders"), 1);

    // Asking for "folders" gives one bag per child, filled with the other requested fields as
    // well, so the child's id and can_delete can be read just like the parent's.
    const auto rights = client.get_folder_fields(docs, 1, {"id", "can_write", "can_delete", "folders"});
    ASSERT_EQ(rights.get<ApiResponse>("return_value"), API_OK);
    EXPECT_TRUE(rights.get<bool>("can_write"));
    const auto children = rights.get<std::list<genericcontainer<std::string>>>("folders");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children.front().get<std::int64_t>("id"), inner);
    EXPECT_TRUE(children.front().get<bool>("can_delete"));

    // A pseudo folder is sent as it is.
    client.get_folder_fields(-2, 1, {"id"});
    // This differs from folder_exists, get_folder_path and get_folder_parent_id, which do not put
    // a negative id in their address.
    EXPECT_EQ(last_request().target, "/api/folder/-2?depth=1&_query=folder.id");

    const std::string path = "/api/folder/" + std::to_string(docs);
    struct row {
        // An empty effect queues nothing, so the row gets the emulator's normal answer.
        std::string effect;
        std::vector<std::string> fields;
        ApiResponse code;
    };
    // Only requested fields are checked: flags of 2^32 is ignored when just the id is asked for,
    // but fails the read once flags is requested. 2147483648 is one more than a 32-bit int can
    // hold, and the number 1 is not accepted as a boolean. A missing folders list is allowed, yet
    // a listed child without the requested name fails the whole read.
    const row rows[] = {
        {"", {"size"}, API_OTHER_ERROR},
        {R"("status":200,"body":{"id":-5})", {"id"}, API_OTHER_ERROR},
        {R"("status":200,"body":{"id":4294967296,"flags":4294967296})", {"id"}, API_OK},
        {R"("status":200,"body":{"id":1,"flags":4294967296})", {"id", "flags"}, API_OTHER_ERROR},
        {R"("status":200,"body":{"id":1,"nb_folders":2147483648})", {"nb_folders"}, API_OTHER_ERROR},
        {R"("status":200,"body":{"name":"a"})", {"name", "folders"}, API_OK},
        {R"("status":200,"body":{"name":"a","content":{"folders":[{"name":"b"},{"id":3}]}})",
         {"name", "folders"}, API_OTHER_ERROR},
        {R"("status":200,"body":{"can_write":1})", {"can_write"}, API_OTHER_ERROR},
        {R"("status":200,"body":[1])", {"id"}, API_OTHER_ERROR},
        {R"("status":403)", {"id"}, API_PERMISSION_DENIED},
        {R"("status":404)", {"id"}, API_NOT_FOUND},
        {R"("status":500)", {"id"}, API_OTHER_ERROR},
        {R"("close":true)", {"id"}, API_OTHER_ERROR},
    };
    kestro_test::log_capture log(0);
    for (const row& r : rows) {
        if (!r.effect.empty()) answer_once(path, r.effect);
        const auto answer = client.get_folder_fields(docs, 1, r.fields);
        EXPECT_EQ(answer.get<ApiResponse>("return_value"), r.code) << r.effect;
    }
    // When the reply has no child list, the bag still holds an empty one, so reading "folders"
    // after API_OK works.
    answer_once(path, R"("status":200,"body":{"name":"a"})");
    const auto empty = client.get_folder_fields(docs, 1, {"name", "folders"});
    EXPECT_TRUE(empty.get<std::list<genericcontainer<std::string>>>("folders").empty());
    // An id of 2^32 passes the check and must also come out whole, since a cut to 32 bits would
    // leave 0.
    answer_once(path, R"("status":200,"body":{"id":4294967296})");
    EXPECT_EQ(client.get_folder_fields(docs, 1, {"id"}).get<std::int64_t>("id"), 4294967296);
    const std::string text = log.text();
    const std::string id = std::to_string(docs);
    EXPECT_TRUE(api_test::has_line(text, "ERROR",
                                   "[API] (403) Impossible de recuperer certaines informations du "
                                   "dossier distant. Droits insuffisants. foid=" + id));
    EXPECT_TRUE(api_test::has_line(text, "ERROR",
                                   "[API] (404) Impossible de recuperer certaines informations du "
                                   "dossier distant. Le dossier n'existe pas. foid=" + id));
}

// Covers the parent read, which sends no field list and takes parent_id from the folder reply.
TEST_P(FolderReadsTest, FolderParentIdTable) {
    const std::int64_t inner = make_folder(docs, "Inner");
    EXPECT_EQ(client.get_folder_parent_id(inner), std::make_pair(docs, API_OK));
    EXPECT_EQ(last_request().target, "/api/folder/" + std::to_string(inner) + "?depth=0");
    // Only the target counts here: -1 is sent as folder 0.
    client.get_folder_parent_id(-1);
    EXPECT_EQ(last_request().target, "/api/folder/0?depth=0");
    const std::string path = "/api/folder/" + std::to_string(inner);
    kestro_test::log_capture log(0);
    // A missing parent and a parent of 0 are both errors, so 0 always comes with a failure code in
    // this table. The 5000000000 row needs a 64-bit id from the parser to the returned pair.
    const std::pair<std::string, std::pair<std::int64_t, ApiResponse>> rows[] = {
        {R"("status":200,"body":{"id":3})", {0, API_OTHER_ERROR}},
        {R"("status":200,"body":{"parent_id":0})", {0, API_OTHER_ERROR}},
        {R"("status":200,"body":{"parent_id":5000000000})", {5000000000, API_OK}},
        {R"("status":403)", {0, API_PERMISSION_DENIED}},
        {R"("status":404)", {0, API_NOT_FOUND}},
        {R"("status":401)", {0, API_OTHER_ERROR}},
        {R"("close":true)", {0, API_OTHER_ERROR}},
    };
    for (const auto& [effect, expected] : rows) {
        answer_once(path, effect);
        EXPECT_EQ(client.get_folder_parent_id(inner), expected) << effect;
    }
    const std::string text = log.text();
    EXPECT_TRUE(api_test::has_line(text, "ERROR",
                                   "[API] (404) Impossible de recuperer le parentid du dossier "
                                   "distant. Le dossier n'existe pas"));
    EXPECT_TRUE(api_test::has_line(text, "ERROR",
                                   "[API] (403) Impossible de recuperer le parentid du dossier "
                                   "distant. Droits insuffisants"));
}

// A reply is taken whole or not at all, and the caller's list shows which: entries are appended on
// success, the list is emptied by a bad entry, and it is left alone when the reply is no array.
TEST_P(FolderReadsTest, RootsAreAllOrNothing) {
    api_test::control_json(*emulator, "POST", "spaces",
                           R"({"name":"Team","owner":"bob","kind":"shared","members":{"alice":{"all":true}}})");
    std::list<std::shared_ptr<FolderInfo>> roots;
    ASSERT_TRUE(client.get_roots(roots));
    EXPECT_EQ(last_request().target, "/api/roots?mode");
    ASSERT_EQ(roots.size(), 3u);
    // The order is fixed: the private root, then -3, then -2. The increments inside the checks
    // move the iterator, so these lines cannot be swapped.
    auto it = roots.begin();
    EXPECT_EQ((*it)->id, root);
    ASSERT_EQ((*it)->folders.size(), 1u);
    EXPECT_EQ((*it)->folders[0]->id, docs);
    // Children know their root through parent_id; the parent pointer stays null and must not be
    // followed.
    EXPECT_EQ((*it)->folders[0]->parent_id, root);
    EXPECT_EQ((*it)->folders[0]->parent, nullptr);
    EXPECT_EQ((*++it)->id, -3);
    EXPECT_EQ((*++it)->id, -2);
    EXPECT_EQ((*it)->folders.size(), 1u);

    struct row {
        std::string effect;
        bool result;
        std::size_t kept;  // roots in the list afterwards, starting from one
    };
    // The first row appends two roots to the one already there, 1 + 2 = 3, and accepts an unknown
    // type without id or name. The next two contain an unacceptable entry and empty the list,
    // including what the caller had put in it. The empty array succeeds and adds nothing.
    const row rows[] = {
        {R"("status":200,"body":[{"type":"private","id":5000000000,"name":"Mine"},{"type":"other"}])",
         true, 3},
        {R"("status":200,"body":[{"type":"private","id":1},{"name":"x"},{"type":"shared"}])", false, 0},
        {R"("status":200,"body":[{"type":"private"}])", false, 0},
        {R"("status":200,"body":{"type":"private","id":1})", false, 1},
        {R"("status":200,"body":"not json")", false, 1},
        {R"("status":200,"body":[])", true, 1},
        {R"("status":500)", false, 1},
        {R"("html":true)", false, 1},
    };
    for (const row& r : rows) {
        answer_once("/api/roots", r.effect);
        // The default entry stands for what a caller may already hold; without it, an emptied list
        // and an untouched one would look the same.
        std::list<std::shared_ptr<FolderInfo>> list{std::make_shared<FolderInfo>()};
        EXPECT_EQ(client.get_roots(list), r.result) << r.effect;
        EXPECT_EQ(list.size(), r.kept) << r.effect;
        // Only the first row keeps three. Its new roots follow the initial entry, and the last has
        // id 0 because its JSON gave none.
        if (r.kept == 3) {
            EXPECT_EQ((*std::next(list.begin()))->id, 5000000000);
            EXPECT_EQ((*std::next(list.begin()))->name, "Mine");
            EXPECT_EQ(list.back()->id, 0);
        }
    }
}

TEST_P(FolderReadsTest, SeamsOfTheLowerLayersUseTheSession) {
    // The seams are installed before any session exists. The objects fetched here are used again
    // after the session is installed, which shows that they look it up when called and not when
    // created.
    install_api_seams();
    const auto paths = seam<remote_folder_paths>::get();
    const auto rights = seam<platform_folder_rights>::get();
    ASSERT_TRUE(paths && rights);
    // No session: nothing answers.
    EXPECT_EQ(paths->folder_path(docs), "no_connection");
    // Without a session the code is API_NO_RESPONSE, while a lost connection during the client's
    // own object-path read gives API_OTHER_ERROR.
    EXPECT_EQ(paths->object_path(root, docs, false), std::make_pair(std::string(), API_NO_RESPONSE));
    EXPECT_EQ(rights->folder_fields(docs, 1, {"can_write"}).get<ApiResponse>("return_value"),
              API_NO_RESPONSE);

    api_test::test_session::install(client);
    EXPECT_EQ(paths->folder_path(docs), "/" + std::to_string(root) + "/");
    EXPECT_EQ(paths->object_path(root, docs, false), std::make_pair(std::string("/Docs"), API_OK));
    const auto answer = rights->folder_fields(docs, 1, {"can_write", "can_delete"});
    ASSERT_EQ(answer.get<ApiResponse>("return_value"), API_OK);
    EXPECT_TRUE(answer.get<bool>("can_write"));
    EXPECT_TRUE(answer.get<bool>("can_delete"));
    // A failed read carries its code alone, never the fields read before the failure.
    answer_once("/api/folder/" + std::to_string(docs), R"("status":200,"body":{"can_write":true})");
    // The reply has can_write but lacks can_delete. The first field could be read, yet the bag
    // must not contain it, or a caller that skipped the code might act on half an answer.
    const auto partial = rights->folder_fields(docs, 1, {"can_write", "can_delete"});
    EXPECT_EQ(partial.get<ApiResponse>("return_value"), API_OTHER_ERROR);
    EXPECT_FALSE(partial.contains("can_write"));
    answer_once("/api/folder/" + std::to_string(docs), R"("status":403)");
    EXPECT_EQ(rights->folder_fields(docs, 1, {"can_write"}).get<ApiResponse>("return_value"),
              API_PERMISSION_DENIED);
}

// Checks the platform queries, which use unsigned ids and their own answer codes in place of
// ApiResponse.
TEST_P(FolderReadsTest, ErrorManagerReadsUseTheSession) {
    install_api_seams();
    const auto platform = seam<platform_queries>::get();
    ASSERT_TRUE(platform);
    const auto id = static_cast<std::uint64_t>(docs);
    EXPECT_EQ(platform->quotas(id).answer, platform_answer::no_response);
    EXPECT_EQ(platform->folder_name(id), std::nullopt);
    EXPECT_EQ(platform->folder_parent(id).answer, platform_answer::no_response);
    EXPECT_EQ(platform->file_parent(id).answer, platform_answer::no_response);
    // Without a session the four queries answer locally, so the emulator must have seen nothing.
    EXPECT_TRUE(api_test::requests(*emulator).empty());

    api_test::test_session::install(client);
    // The quota is set on the folder alone, so the record must show 5000 there and leave the
    // platform's own quota unset instead of filling in a zero.
    api_test::control_json(*emulator, "PUT", "folder-quota", R"({"folder":)" + std::to_string(docs) + R"(,"quota":5000})");
    const quota_reply quotas = platform->quotas(id);
    ASSERT_EQ(quotas.answer, platform_answer::ok);
    ASSERT_TRUE(quotas.record);
    EXPECT_EQ(quotas.record->folder.quota, std::optional<std::uint64_t>(5000));
    EXPECT_EQ(quotas.record->folder_id, std::optional<std::uint64_t>(id));
    EXPECT_FALSE(quotas.record->platform.quota);
    EXPECT_EQ(platform->folder_name(id), std::optional<std::string>("Docs"));
    const parent_reply parent = platform->folder_parent(id);
    EXPECT_EQ(parent.answer, platform_answer::ok);
    EXPECT_EQ(parent.parent_id, static_cast<std::uint64_t>(root));
    // The hash is the MD5 of empty content, matching a file that never receives any.
    const auto file = client.create_empty_file("a.txt", docs, "d41d8cd98f00b204e9800998ecf8427e");
    const parent_reply of_file = platform->file_parent(static_cast<std::uint64_t>(file.first->id));
    EXPECT_EQ(of_file.answer, platform_answer::ok);
    EXPECT_EQ(of_file.parent_id, id);
    EXPECT_EQ(platform->folder_parent(999999).answer, platform_answer::not_found);
    // An unknown folder gives the same empty result as a missing session, so the name query cannot
    // tell why it failed. The parent query can, through its answer code.
    EXPECT_EQ(platform->folder_name(999999), std::nullopt);
    // A 500 did get a reply, so the answer is unknown and not no_response, and no record is filled
    // in.
    answer_once("/api/quotas", R"("status":500)");
    const quota_reply failed = platform->quotas(id);
    EXPECT_EQ(failed.answer, platform_answer::unknown);
    EXPECT_FALSE(failed.record);
}

// Runs each test of this fixture for both values of the parameter, and scheme_name supplies the
// name of each run.
INSTANTIATE_TEST_SUITE_P(Schemes, FolderReadsTest, ::testing::Bool(), api_test::scheme_name);

}  // namespace
