// The file reads against the emulator: one status table over the node, path, parent,
// versions, fields and object-path reads with their codes and log lines, and the small reads
// (GUID, version ids, rights, latest event).
#include "api/apifunctions.h"
#include "api/file_readers.h"
#include "api/model/fileinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"

#include "core/digests.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <functional>
#include <map>

namespace {

// Checks the client's file reads against an emulator from three sides: the result code and log
// line for each kind of reply, the exact request target, and the handling of bodies with an
// unexpected shape. SetUp builds the state that the parameterised tests share, a folder and a file
// holding "hello". A test may queue a reply with answer_once, then calls the client and compares
// the result or last_request(), which reflects the latest call, so such a check has to come before
// the next call. The last test hands strings straight to the parsers and needs neither the
// emulator nor the fixture.
class FileReadsTest : public api_test::CallTest {
protected:
    // The base SetUp has to run first, because root, client and emulator are used right after it.
    // The recorded requests are cleared at the end, so that a test does not see the calls that
    // made the folder and the file.
    void SetUp() override {
        CallTest::SetUp();
        docs = make_folder(root, "Docs");
        // The space, ampersand, hash sign and two-byte UTF-8 letter would break a query string if
        // they were sent raw, which the path reads depend on. The five bytes of content fix the
        // size and the MD5 expected further down.
        file = add_file(docs, "a b&c#\xc3\xa9.txt", "hello");
        api_test::clear_requests(*emulator);
    }
    // A file of that content, made through the client's own calls.
    std::shared_ptr<FileInfo> add_file(std::int64_t folder, const std::string& name,
                                       const std::string& content) {
        const std::string local = kestro_test::make_temp_dir("content") + "/" + name;
        kestro_test::write_file(local, content);
        // The empty file must exist before the upload, which addresses it by id. The two steps
        // leave two versions on the platform, and the versions test counts on both of them.
        auto created = client.create_empty_file(name, folder, md5_of_file(local));
        EXPECT_EQ(created.second, API_OK);
        auto uploaded = client.upload_file_content(local, created.first->id);
        EXPECT_TRUE(uploaded);
        // Ownership moves from the returned pointer to the shared one. After a failed upload the
        // EXPECT above records the failure but does not stop, so the result is then a null file.
        return std::shared_ptr<FileInfo>(uploaded.release());
    }

    std::int64_t docs = 0;
    std::shared_ptr<FileInfo> file;
};

// Runs each read once per effect, seven times in all, and compares both the code and the filtered
// log. The expected entries are matched to the effects by index, so the two lists must keep the
// same order and length.
TEST_P(FileReadsTest, StatusTable) {
    const std::string id = std::to_string(file->id);
    const std::string file_path = "/api/file/" + id;
    const std::string guid = client.get_file_infos(file->id, false).first->guid.toStdString();
    const std::string name = "a b&c#\xc3\xa9.txt";

    struct operation {
        std::string name;
        std::string fault_path;
        // Reduces each read to its response code, so that reads with different return types fit
        // one table. The lambdas capture locals by reference and must therefore run inside this
        // test.
        std::function<ApiResponse()> call;
        // no reply, 200, 401, 402, 403, 404, 500: the code, then the line ("" none).
        std::vector<std::pair<ApiResponse, std::string>> expected;
    };
    const std::string a401 = "ERROR|[API] (401) Impossible de recuperer les informations sur le fichier distant. Token invalide";
    const std::string a403 = "ERROR|[API] (403) Impossible de recuperer les informations sur le fichier distant. Droits insuffisants.";
    const std::string a404 = "ERROR|[API] (404) Impossible de recuperer les informations sur le fichier distant. Le fichier distant n'existe pas.";
    const auto w_path = [&](const std::string& details) {
        return "WARN|Impossible de recuperer les infos de fichier depuis son chemin, parent=" +
               std::to_string(docs) + details + " chemin=\"" + name + "\"";
    };
    const auto w_parent = [&](const std::string& details) {
        return "WARN|Impossible de recuperer le dossier parent, fichier=" + id + details;
    };
    const auto w_versions = [&](const std::string& details) {
        return "WARN|Impossible de recuperer la liste des versions du fichier, id=" + id + details;
    };
    // With no reply there is no HTTP status, so the warning shows code 0 and the error state. A
    // refusal is still a completed exchange: refused(401) gives code=401, the ok state and
    // erreur="FAULT_401".
    const std::string none = " code=0 \xc3\xa9tat=error";
    const auto refused = [](int status) {
        return " code=" + std::to_string(status) + " \xc3\xa9tat=ok erreur=\"FAULT_" +
               std::to_string(status) + "\"";
    };
    // The reads do not map statuses alike, so a shared mapping would break some rows. For a lost
    // connection the two node reads give API_NO_RESPONSE and the others API_OTHER_ERROR. A 402 has
    // its own code in the path read alone, and a 401 becomes API_TOKEN_INVALID only in the node
    // and object-path reads. The object-path read logs no matching line for any status.
    const std::vector<operation> operations = {
        {"get_file_infos", file_path, [&] { return client.get_file_infos(file->id, true).second; },
         {{API_NO_RESPONSE, ""}, {API_OK, ""}, {API_TOKEN_INVALID, a401}, {API_OTHER_ERROR, ""},
          {API_PERMISSION_DENIED, a403}, {API_NOT_FOUND, a404}, {API_OTHER_ERROR, ""}}},
        {"get_file_infos_by_ref", "/api/file/" + guid,
         [&] { return client.get_file_infos_by_ref(guid).second; },
         {{API_NO_RESPONSE, ""}, {API_OK, ""}, {API_TOKEN_INVALID, a401}, {API_OTHER_ERROR, ""},
          {API_PERMISSION_DENIED, a403}, {API_NOT_FOUND, a404}, {API_OTHER_ERROR, ""}}},
        {"get_file_by_path", "/api/path", [&] { return client.get_file_by_path(docs, name).second; },
         {{API_OTHER_ERROR, w_path(none)},
          {API_OK, ""},
          {API_OTHER_ERROR, w_path(refused(401))},
          {API_PAYMENT_REQUIRED,
           "ERROR|[API] (402) Impossible de recuperer le fichier distant a partir de son path. La "
           "plateforme a expire, paiement requis."},
          {API_PERMISSION_DENIED,
           "ERROR|[API] (403) Impossible de recuperer le fichier distant a partir de son path. "
           "Droits insuffisants."},
          {API_NOT_FOUND, ""},
          {API_OTHER_ERROR, w_path(refused(500))}}},
        {"get_file_parent_id", file_path, [&] { return client.get_file_parent_id(file->id).second; },
         {{API_OTHER_ERROR, w_parent(none)},
          {API_OK, ""},
          {API_OTHER_ERROR, w_parent(refused(401))},
          {API_OTHER_ERROR, w_parent(refused(402))},
          {API_PERMISSION_DENIED,
           "ERROR|[API] (403) Impossible de recuperer le parentid du fichier distant. Droits insuffisants"},
          {API_NOT_FOUND,
           "ERROR|[API] (404) Impossible de recuperer le parentid du fichier distant. Le fichier n'existe pas"},
          {API_OTHER_ERROR, w_parent(refused(500))}}},
        {"get_file_versions", file_path + "/versions",
         [&] { return client.get_file_versions(file->id).first; },
         {{API_OTHER_ERROR, w_versions(none)},
          {API_OK, ""},
          {API_OTHER_ERROR, w_versions(refused(401))},
          {API_OTHER_ERROR, w_versions(refused(402))},
          {API_PERMISSION_DENIED,
           "ERROR|[API] (403) Impossible de recuperer la liste des versions du fichier. Droits insuffisants."},
          {API_NOT_FOUND,
           "ERROR|[API] (404) Impossible de recuperer la liste des versions du fichier. Le fichier n'existe pas"},
          {API_OTHER_ERROR, w_versions(refused(500))}}},
        {"get_file_fields", file_path,
         [&] {
             // This read returns a bag of fields, and its response code travels in the same bag
             // under "return_value".
             return client.get_file_fields(file->id, true, {"name", "id", "parent_id"})
                 .get<ApiResponse>("return_value");
         },
         {{API_OTHER_ERROR, ""},
          {API_OK, ""},
          {API_OTHER_ERROR, ""},
          {API_OTHER_ERROR, ""},
          {API_PERMISSION_DENIED,
           "ERROR|[API] (403) Impossible de recuperer certaines informations d'un fichier distant. "
           "Droits insuffisants."},
          {API_NOT_FOUND,
           "ERROR|[API] (404) Impossible de recuperer certaines informations d'un fichier distant. "
           "Le fichier n'existe pas"},
          {API_OTHER_ERROR, ""}}},
        {"get_object_path", "/api/objectpath",
         [&] { return client.get_object_path(root, file->id, true).second; },
         {{API_OTHER_ERROR, ""}, {API_OK, ""}, {API_TOKEN_INVALID, ""}, {API_OTHER_ERROR, ""},
          {API_PERMISSION_DENIED, ""}, {API_NOT_FOUND, ""}, {API_OTHER_ERROR, ""}}},
    };
    // The position in this list selects the expected entry. The empty string at index 1 queues
    // nothing, so the emulator gives its normal answer and the 200 case is tested.
    const std::vector<std::string> effects = {R"("close":true)", "", R"("status":401)",
                                              R"("status":402)", R"("status":403)",
                                              R"("status":404)", R"("status":500)"};
    for (const operation& op : operations) {
        for (std::size_t i = 0; i < effects.size(); ++i) {
            // A fault that the previous call did not use up would otherwise answer the next case
            // and shift its result.
            api_test::clear_faults(*emulator);
            if (!effects[i].empty()) answer_once(op.fault_path, effects[i]);
            // A new capture for each case keeps lines from earlier cases out of the comparison.
            kestro_test::log_capture log(0);
            EXPECT_EQ(op.call(), op.expected[i].first) << op.name << " " << effects[i];
            const std::string text = log.text();
            const std::string& line = op.expected[i].second;
            std::vector<std::string> written;
            // Only warnings and errors that start with "[API] (" or "Impossible" are kept, so
            // unrelated lines do not disturb the table. The level is put in front, which makes a
            // right message at the wrong level fail too.
            for (const char* level : {"WARN", "ERROR"})
                for (const std::string& m : api_test::messages(text, level))
                    if (m.rfind("[API] (", 0) == 0 || m.rfind("Impossible", 0) == 0)
                        written.push_back(std::string(level) + "|" + m);
            // Whole lists are compared, so a second matching line fails the case just as a missing
            // one does.
            EXPECT_EQ(written, line.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{line})
                << op.name << " " << effects[i];
        }
    }
}

// Pins the exact targets of the node and path reads, then the answers to replies that carry no
// usable file object.
TEST_P(FileReadsTest, NodeReadsAndTheirRequests) {
    // The comparison is textual, so adding, dropping or reordering a requested field in the client
    // means changing this string as well.
    const std::string query =
        "?_query=file.id,file.name,file.parent_id,file.size,file.hash,file.can_download,"
        "file.can_write,file.can_edit,file.can_delete,file.can_share,file.modification,"
        "file.creation,file.guid";
    auto [node, code] = client.get_file_infos(file->id, false);
    ASSERT_EQ(code, API_OK);
    EXPECT_EQ(last_request().target, "/api/file/" + std::to_string(file->id) + query);
    EXPECT_EQ(node->name, "a b&c#\xc3\xa9.txt");
    EXPECT_EQ(node->parent_id, docs);
    EXPECT_EQ(node->size, 5u);
    EXPECT_EQ(node->hash, "5d41402abc4b2a76b9719d911017c592");
    // A file read alone knows its parent by id only; no parent object is attached.
    EXPECT_EQ(node->parent, nullptr);
    // The flag does nothing here but append latest=true to the same query.
    client.get_file_infos(file->id, true);
    EXPECT_EQ(last_request().target, "/api/file/" + std::to_string(file->id) + query + "&latest=true");
    const std::string guid = node->guid.toStdString();
    EXPECT_EQ(client.get_file_infos_by_ref(guid).first->id, file->id);
    EXPECT_EQ(last_request().target, "/api/file/" + guid + query);

    // The path travels percent-encoded and arrives whole; pseudo roots are sent as 0.
    auto by_path = client.get_file_by_path(docs, "a b&c#\xc3\xa9.txt");
    ASSERT_EQ(by_path.second, API_OK);
    EXPECT_EQ(by_path.first->id, file->id);
    EXPECT_EQ(last_request().target, "/api/path?root=" + std::to_string(docs) +
                                 "&path=a%20b%26c%23%C3%A9.txt");
    // The result is ignored because only the target matters. The slashes inside the path are
    // encoded as %2F, so the whole path stays one query value.
    for (std::int64_t pseudo : {-1, -2, -3}) {
        client.get_file_by_path(pseudo, "My documents/Docs/x");
        EXPECT_EQ(last_request().target, "/api/path?root=0&path=My%20documents%2FDocs%2Fx");
    }
    // Under a pseudo root the path begins with the name of the space, "My documents", whereas the
    // read from docs above gave the file name alone.
    EXPECT_EQ(client.get_file_by_path(-1, "My documents/Docs/a b&c#\xc3\xa9.txt").first->id, file->id);

    // A platform reply that is not a file object is no file.
    const std::string path = "/api/file/" + std::to_string(file->id);
    // Each of these replies did arrive, so the code is API_OTHER_ERROR and not the API_NO_RESPONSE
    // of a closed connection. The null pointer has to be checked before the node is used.
    for (const char* body : {R"("status":200,"body":[1,2])", R"("status":200,"body":"<p>")",
                             R"("html":true)"}) {
        answer_once(path, body);
        const auto read = client.get_file_infos(file->id, false);
        EXPECT_EQ(read.first, nullptr) << body;
        EXPECT_EQ(read.second, API_OTHER_ERROR) << body;
    }
    // An empty array in a successful reply is a malformed answer here, not a missing file, so
    // API_NOT_FOUND is not given.
    answer_once("/api/path", R"("status":200,"body":[])");
    EXPECT_EQ(client.get_file_by_path(docs, "x").second, API_OTHER_ERROR);
}

TEST_P(FileReadsTest, VersionsParentFieldsAndPaths) {
    // The empty file made first, its content, then new content: newest first.
    const std::string local = kestro_test::make_temp_dir("v2") + "/v2";
    kestro_test::write_file(local, "hello again");
    // Uploading to an existing id adds a version and keeps the file's id, so the requests below
    // can go on using file->id.
    ASSERT_TRUE(client.upload_file_content(local, file->id));
    auto [code, versions] = client.get_file_versions(file->id);
    ASSERT_EQ(code, API_OK);
    // The three hashes are, from newest to oldest, those of "hello again", of "hello" and of empty
    // content.
    ASSERT_EQ(versions->size(), 3u);
    EXPECT_EQ((*versions)[0]->hash, md5_of_file(local));
    EXPECT_EQ((*versions)[1]->hash, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ((*versions)[2]->hash, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(last_request().target, "/api/file/" + std::to_string(file->id) + "/versions");
    // The list starts with one entry to show that the ids are appended: 1 + 3 gives 4, with 7
    // still in front and the newest version second. A caller that reuses a list must clear it
    // first.
    std::list<std::int64_t> ids{7};
    unsigned status = 0;
    EXPECT_TRUE(client.get_file_version_ids(file->id, ids, status));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.front(), 7);
    EXPECT_EQ(*std::next(ids.begin()), (*versions)[0]->id);
    EXPECT_EQ(last_request().target, "/api/file/" + std::to_string(file->id) + "/versions?_query=file.id");

    const std::string versions_path = "/api/file/" + std::to_string(file->id) + "/versions";
    // An empty array is a valid answer and gives a non-null, empty list, so API_OK does not
    // promise an element.
    answer_once(versions_path, R"("status":200,"body":[])");
    auto empty = client.get_file_versions(file->id);
    EXPECT_EQ(empty.first, API_OK);
    EXPECT_TRUE(empty.second && empty.second->empty());
    answer_once(versions_path, R"("status":200,"body":{"id":1})");
    EXPECT_EQ(client.get_file_versions(file->id).first, API_OTHER_ERROR);
    // The same object body that makes get_file_versions fail is accepted by the id read, which
    // returns true and adds nothing. Here a true result with an empty list does not prove that the
    // reply was an array.
    answer_once(versions_path, R"("status":200,"body":{"id":1})");
    std::list<std::int64_t> none;
    EXPECT_TRUE(client.get_file_version_ids(file->id, none, status));
    EXPECT_TRUE(none.empty());
    answer_once(versions_path, R"("status":404)");
    EXPECT_FALSE(client.get_file_version_ids(file->id, none, status));
    EXPECT_EQ(status, 404u);

    EXPECT_EQ(client.get_file_parent_id(file->id), std::make_pair(docs, API_OK));
    EXPECT_EQ(last_request().target, "/api/file/" + std::to_string(file->id) + "?_query=file.parent_id");
    const std::string path = "/api/file/" + std::to_string(file->id);
    // A missing id, a zero and a number held in a string all end as 0 with an error. Zero is thus
    // never reported as a parent with API_OK in these cases.
    for (const char* body : {R"({"id":1})", R"({"parent_id":0})", R"({"parent_id":"12"})"}) {
        answer_once(path, std::string(R"("status":200,"body":)") + body);
        EXPECT_EQ(client.get_file_parent_id(file->id), std::make_pair(std::int64_t{0}, API_OTHER_ERROR));
    }

    // The fields are requested in the caller's order, each with the "file." prefix.
    auto fields = client.get_file_fields(file->id, true, {"parent_id", "name", "id"});
    EXPECT_EQ(last_request().target, path + "?_query=file.parent_id,file.name,file.id&latest=true");
    ASSERT_EQ(fields.get<ApiResponse>("return_value"), API_OK);
    EXPECT_EQ(fields.get<std::int64_t>("parent_id"), docs);
    EXPECT_EQ(fields.get<std::int64_t>("id"), file->id);
    EXPECT_EQ(fields.get<std::string>("name"), file->name);
    // The field "size" is refused by this read, even though the node read requests file.size from
    // the platform.
    EXPECT_EQ(client.get_file_fields(file->id, false, {"size"}).get<ApiResponse>("return_value"),
              API_OTHER_ERROR);
    // 4294967296 is 2^32, and storing it in 32 bits would leave 0. The next reply shows that a
    // negative parent is refused instead of being passed on.
    answer_once(path, R"("status":200,"body":{"parent_id":4294967296})");
    const auto big = client.get_file_fields(file->id, false, {"parent_id"});
    EXPECT_EQ(big.get<ApiResponse>("return_value"), API_OK);
    EXPECT_EQ(big.get<std::int64_t>("parent_id"), 4294967296);
    answer_once(path, R"("status":200,"body":{"parent_id":-1})");
    EXPECT_EQ(client.get_file_fields(file->id, false, {"parent_id"}).get<ApiResponse>("return_value"),
              API_OTHER_ERROR);

    // The path starts below the given root and does not contain the root's own name. The last
    // argument chooses the object type: true sends Fichier, false sends Dossier.
    EXPECT_EQ(client.get_object_path(root, file->id, true),
              std::make_pair("/Docs/" + file->name, API_OK));
    EXPECT_EQ(last_request().target, "/api/objectpath?root=" + std::to_string(root) +
                                 "&object_type=Fichier&object_id=" + std::to_string(file->id));
    EXPECT_EQ(client.get_object_path(-3, docs, false).second, API_OK);
    EXPECT_EQ(last_request().target, "/api/objectpath?root=0&object_type=Dossier&object_id=" +
                                 std::to_string(docs));
    // A successful reply without the expected content gives API_NOT_FOUND and an empty path, so
    // this code can also come from a 200.
    answer_once("/api/objectpath", R"("status":200,"body":{"path":"/x"})");
    EXPECT_EQ(client.get_object_path(root, docs, false), std::make_pair(std::string(), API_NOT_FOUND));
}

TEST_P(FileReadsTest, GuidRightsAndLatestEvent) {
    // The starting value shows when the output is written. Success replaces it with 36 characters,
    // the length of 32 hex digits and four hyphens, while both failures below leave it alone.
    std::string guid = "kept";
    unsigned status = 0;
    EXPECT_TRUE(client.get_file_guid(file->id, guid, status));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_EQ(last_request().target, "/api/file/" + std::to_string(file->id) + "?_query=file.guid");
    const std::string path = "/api/file/" + std::to_string(file->id);
    std::string untouched = "kept";
    // The status stays 200 although the read fails for lack of a guid, so callers must test the
    // returned bool and not the status alone.
    answer_once(path, R"("status":200,"body":{"id":1})");
    EXPECT_FALSE(client.get_file_guid(file->id, untouched, status));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(untouched, "kept");
    answer_once(path, R"("status":404)");
    EXPECT_FALSE(client.get_file_guid(file->id, untouched, status));
    EXPECT_EQ(status, 404u);

    api_test::clear_requests(*emulator);
    // A right must be a single bit from 1 to 32. The value 3 joins two bits, 64 lies above the
    // range and 255 does both; they are refused before anything is sent, as the empty request log
    // shows.
    for (int code : {3, 64, 255}) EXPECT_FALSE(client.has_right(docs, static_cast<std::uint8_t>(code)));
    EXPECT_TRUE(api_test::requests(*emulator).empty());
    for (int code : {1, 2, 4, 8, 16, 32}) EXPECT_TRUE(client.has_right(docs, static_cast<std::uint8_t>(code)));
    EXPECT_FALSE(client.has_right(docs, 0));
    EXPECT_EQ(last_request().target, "/api/rights/" + std::to_string(docs));
    const std::string rights = "/api/rights/" + std::to_string(docs);
    // A right is granted only by a real boolean inside an array. The string "yes", a bare object,
    // an empty array and a refusal all deny it.
    for (const char* effect : {R"("status":200,"body":[])", R"("status":200,"body":[{"Edit":"yes"}])",
                               R"("status":200,"body":{"Edit":true})", R"("status":403)"}) {
        answer_once(rights, effect);
        EXPECT_FALSE(client.has_right(docs, 8)) << effect;
    }

    const std::uint64_t latest = client.get_latest_event();
    EXPECT_GT(latest, 0u);
    EXPECT_EQ(last_request().target, "/api/sync/");
    // Zero is the failure value, so a negative, fractional or quoted number and a body of the
    // wrong type all give 0.
    for (const char* body : {R"({"latest":-1})", R"({"latest":1.5})", R"({"latest":"7"})", "[]"}) {
        answer_once("/api/sync/", std::string(R"("status":200,"body":)") + body);
        EXPECT_EQ(client.get_latest_event(), 0u) << body;
    }
    // This is 2^64 - 1, the largest value of the return type. Passing through a signed integer or
    // a double would lose it.
    answer_once("/api/sync/", R"("status":200,"body":{"latest":18446744073709551615})");
    EXPECT_EQ(client.get_latest_event(), 18446744073709551615u);
    answer_once("/api/sync/", R"("status":500)");
    EXPECT_EQ(client.get_latest_event(), 0u);
}

// Every TEST_P above runs twice, with the parameter false and then true.
INSTANTIATE_TEST_SUITE_P(Schemes, FileReadsTest, ::testing::Bool(), api_test::scheme_name);

TEST(FileReadersTest, ReplyShapes) {
    EXPECT_EQ(jsonparsing::get_file_infos("[]"), nullptr);
    EXPECT_EQ(jsonparsing::get_file_infos("{"), nullptr);
    // The id is larger than 2^32, so a 32-bit conversion anywhere in the parser would change it.
    EXPECT_EQ(jsonparsing::get_file_infos(R"({"id":5000000000})")->id, 5000000000);
    EXPECT_EQ(jsonparsing::get_file_versions("{}"), nullptr);
    // An element that is not an object keeps its place as an entry with id 0, so the list has two
    // entries. The second id is 2^32 + 1, which would shrink to 1 in 32 bits.
    const auto list = jsonparsing::get_file_versions(R"([3,{"id":4294967297,"hash":"h"}])");
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->id, 0);
    EXPECT_EQ((*list)[1]->id, 4294967297);
    // The parser passes a negative id through, so range checks belong to its callers. Zero means
    // that no integer was found, and 1.0 does not count as one.
    EXPECT_EQ(jsonparsing::get_parent_id(R"({"parent_id":-9})"), -9);
    EXPECT_EQ(jsonparsing::get_parent_id(R"({"parent_id":1.0})"), 0);
    EXPECT_EQ(jsonparsing::get_object_path(R"({"object":3})"), "");
}

}  // namespace
