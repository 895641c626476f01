// Changes to the platform's tree against the emulator: folders and chains of folders created,
// empty files created, deletions, moves and renames, whole content replaced; with their wire
// bodies and queries byte for byte, status tables and log lines.
#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"

#include "core/digests.h"
#include "core/translations.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

using RemoteChangesTest = api_test::CallTest;

TEST_P(RemoteChangesTest, CreateFolderTable) {
    // Starts as true, so the false expected below must have been written by the call.
    bool existed = true;
    auto made = client.create_folder("Docs", root, false, &existed, false);
    ASSERT_EQ(made.second, API_OK);
    EXPECT_FALSE(existed);
    EXPECT_EQ(made.first->name, "Docs");
    EXPECT_EQ(last_request().request_line, "POST /api/folder HTTP/1.1");
    // The parent's id travels as a text here, while a move sends it as a number.
    EXPECT_EQ(last_request().body, R"({"name":"Docs","parent_id":")" + std::to_string(root) + R"("})");

    // An existing folder is accepted only when asked; a listing in the reply is kept unless
    // dropped.
    auto again = client.create_folder("Docs", root, true, &existed, false);
    // The third argument makes an existing folder a success; the flag then tells the caller that
    // nothing was created.
    ASSERT_EQ(again.second, API_OK);
    EXPECT_TRUE(existed);
    EXPECT_EQ(again.first->id, made.first->id);
    const std::string listed =
        R"("status":200,"body":{"id":5,"name":"Docs","content":{"folders":[{"id":6,"name":"x"}],"files":[{"id":7}]}})";
    // Holds for one request, which is why the same reply is set again before the second call.
    answer_once("/api/folder", listed);
    auto kept = client.create_folder("Docs", root, true, nullptr, false);
    ASSERT_EQ(kept.second, API_OK);
    EXPECT_EQ(kept.first->folders.size(), 1u);
    EXPECT_EQ(kept.first->files.size(), 1u);
    answer_once("/api/folder", listed);
    // The same reply with the last argument true: the folder comes back without its children, as a
    // caller may want when it fills the node itself.
    auto dropped = client.create_folder("Docs", root, true, nullptr, true);
    ASSERT_EQ(dropped.second, API_OK);
    EXPECT_TRUE(dropped.first->folders.empty());
    EXPECT_TRUE(dropped.first->files.empty());

    // Opened after the successful calls, so the text holds just the two refusals that follow.
    kestro_test::log_capture log(0);
    // "Docs" exists and "docs" is asked for. Accepting an existing folder doesn't stretch to
    // another case: the caller gets a code of its own and no node, and the log gives both
    // spellings.
    auto other_case = client.create_folder("docs", root, true, &existed, false);
    EXPECT_EQ(other_case.second, API_EXISTS_OTHER_CASE);
    EXPECT_EQ(other_case.first, nullptr);
    // The platform answers 200 with the existing folder, yet the call fails because the third
    // argument is false; that is why the error line shows HTTP 200.
    auto refused = client.create_folder("Docs", root, false, nullptr, false);
    EXPECT_EQ(refused.second, API_OTHER_ERROR);
    EXPECT_EQ(refused.first, nullptr);
    std::string text = log.text();
    EXPECT_TRUE(api_test::has_line(text, "ERROR",
                                   "[API] creation de dossier distant, erreur : dossier 'docs' deja "
                                   "existant sous la forme 'Docs'"));
    EXPECT_TRUE(api_test::has_line(text, "ERROR", "[API] (HTTP 200) Impossible de creer le dossier."));

    struct row {
        std::string effect;
        ApiResponse code;
        std::string line;
    };
    // Refusals a caller can act on have a code of their own, the others share API_OTHER_ERROR.
    // 404, 423 and 503 also share one form of line with the status in it; a closed connection has
    // no status and is written as HTTP 0.
    const row rows[] = {
        {R"("status":401)", API_TOKEN_INVALID, "[API] (401) Impossible de creer le dossier. Token invalide."},
        {R"("status":402)", API_PAYMENT_REQUIRED,
         "[API] (402) Impossible de creer le dossier. La plateforme a expire. Paiement requis."},
        {R"("status":403)", API_PERMISSION_DENIED,
         "[API] (403) Impossible de creer le dossier. L'utilisateur n'a pas les droits d'ecriture."},
        {R"("status":404)", API_OTHER_ERROR, "[API] (HTTP 404) Impossible de creer le dossier."},
        {R"("status":422)", API_INVALID_NAME, "[API] (422) Impossible de creer le dossier. Caractere invalide"},
        {R"("status":423)", API_OTHER_ERROR, "[API] (HTTP 423) Impossible de creer le dossier."},
        {R"("status":500)", API_OTHER_ERROR, "[API] (500) Impossible de creer le dossier. Erreur inconnue"},
        {R"("status":503)", API_OTHER_ERROR, "[API] (HTTP 503) Impossible de creer le dossier."},
        {R"("status":507)", API_INSUFFICIENT_STORAGE,
         "[API] (507) Impossible de creer le dossier. Espace insuffisant sur la plateforme"},
        {R"("close":true)", API_OTHER_ERROR, "[API] (HTTP 0) Impossible de creer le dossier."},
    };
    for (const row& r : rows) {
        answer_once("/api/folder", r.effect);
        // A new capture for each row, so the comparison below, which is on the whole list of
        // errors, means one line per failure and no more.
        kestro_test::log_capture capture(0);
        const auto result = client.create_folder("New", root, true, nullptr, false);
        EXPECT_EQ(result.second, r.code) << r.effect;
        EXPECT_EQ(result.first, nullptr) << r.effect;
        EXPECT_EQ(api_test::messages(capture.text(), "ERROR"), std::vector<std::string>{r.line})
            << r.effect;
    }
    // A body cut short after the key: status 201 isn't enough, the reply must also parse. Two
    // lines are expected in this order, the parser's and then the one that names the folder.
    answer_once("/api/folder", R"("status":201,"body":"{\"id\"")");
    kestro_test::log_capture capture(0);
    EXPECT_EQ(client.create_folder("New", root, true, nullptr, false).second, API_OTHER_ERROR);
    EXPECT_EQ(api_test::messages(capture.text(), "ERROR"),
              std::vector<std::string>({"[API] JSON get_folder_infos Parse error",
                                        "[API] creation de dossier distant, erreur : erreur de "
                                        "parsage lors de la creation du dossier 'New'"}));
}

// Each folder is created in the one before it, with the id from its reply. The result holds the
// first node, which owns the rest of the chain, and a plain pointer to the last one.
TEST_P(RemoteChangesTest, CreateFoldersChainAndFailure) {
    // Made beforehand so that the chain starts in a folder that exists and goes on with two new
    // ones.
    const std::int64_t existing = make_folder(root, "a");
    std::list<std::int64_t> already;
    auto chain = client.create_folders({"a", "b", "c"}, root, true, &already, true);
    ASSERT_EQ(chain.code, API_OK);
    // Lists the folders that were already there and not b and c, so a caller can tell what it has
    // added.
    EXPECT_EQ(already, std::list<std::int64_t>{existing});
    ASSERT_TRUE(chain.first && chain.last);
    EXPECT_EQ(chain.first->id, existing);
    ASSERT_EQ(chain.first->folders.size(), 1u);
    const FolderInfo* b = chain.first->folders[0];
    EXPECT_EQ(b->name, "b");
    EXPECT_EQ(b->parent, chain.first.get());
    ASSERT_EQ(b->folders.size(), 1u);
    // The same node and not a copy: last is valid as long as first is kept.
    EXPECT_EQ(b->folders[0], chain.last);
    EXPECT_EQ(chain.last->name, "c");
    EXPECT_EQ(chain.last->parent, b);

    // No names is a success without a folder, so API_OK alone doesn't mean that first can be used.
    const auto none = client.create_folders({}, root, true, nullptr, true);
    EXPECT_EQ(none.code, API_OK);
    EXPECT_EQ(none.first, nullptr);

    // The second creation is refused: nothing is returned, one line names b and a's id.
    api_test::clear_requests(*emulator);
    // The invented id 77 serves as a marker: it must come back as the parent in the second
    // request.
    answer_once("/api/folder", R"("status":201,"body":{"id":77,"name":"x"})");
    // Used up by the second request, as the answer set just before takes the first.
    api_test::add_fault(*emulator, R"({"path":"/api/folder","method":"POST","status":403,"times":1})");
    kestro_test::log_capture log(0);
    auto failed = client.create_folders({"x", "y", "z"}, -1, false, nullptr, true);
    EXPECT_EQ(failed.code, API_PERMISSION_DENIED);
    EXPECT_EQ(failed.first, nullptr);
    EXPECT_EQ(failed.last, nullptr);
    const auto sent = api_test::requests(*emulator);
    // z isn't sent: the chain stops at the first refusal.
    ASSERT_EQ(sent.size(), 2u);
    // The parent -1 is a pseudo folder and goes out as 0.
    EXPECT_EQ(sent[0].body, R"({"name":"x","parent_id":"0"})");
    EXPECT_EQ(sent[1].body, R"({"name":"y","parent_id":"77"})");
    const auto errors = api_test::messages(log.text(), "ERROR");
    ASSERT_EQ(errors.size(), 2u);
    // The first error is the one create_folder writes for any 403; the second comes from the chain
    // and tells which folder failed and under which parent.
    EXPECT_EQ(errors[1], translations::instance()->tr("TL2_CREATEFOLDER_ERROR", "y", "77"));
}

TEST_P(RemoteChangesTest, CreateEmptyFileTable) {
    const std::int64_t docs = make_folder(root, "Docs");
    // The caller states the hash and it is sent as given. It is the one the upload test below
    // finds for the content "hello".
    const std::string hash = "5d41402abc4b2a76b9719d911017c592";
    auto made = client.create_empty_file("a.txt", docs, hash);
    ASSERT_EQ(made.second, API_OK);
    EXPECT_EQ(made.first->name, "a.txt");
    // Back under the parent that was asked for, which a caller may use to place the node.
    EXPECT_EQ(made.first->parent_id, docs);
    EXPECT_EQ(last_request().body, R"({"name":"a.txt","hash":")" + hash + R"(","parent_id":")" +
                               std::to_string(docs) + R"("})");
    // The existing file answers as itself; a pseudo parent travels as 0.
    EXPECT_EQ(client.create_empty_file("a.txt", docs, hash).first->id, made.first->id);
    // The three pseudo folders have ids of their own on this side only; the platform knows one
    // root, 0.
    for (std::int64_t pseudo : {-1, -2, -3}) {
        client.create_empty_file("top.txt", pseudo, hash);
        EXPECT_EQ(last_request().body, R"({"name":"top.txt","hash":")" + hash + R"(","parent_id":"0"})");
    }
    struct row {
        std::string effect;
        ApiResponse code;
        std::string line;
    };
    // The table differs from the one for folders: 423 has its own code here, and 401 falls under
    // API_OTHER_ERROR. An empty line in a row means that nothing is logged as an error, as for a
    // 201 whose body is an array and not a file.
    const row rows[] = {
        {R"("status":403)", API_PERMISSION_DENIED,
         "[API] (403) Impossible de creer un fichier vide. Droits insuffisants."},
        {R"("status":422)", API_INVALID_NAME,
         "[API] (422) Impossible de creer un fichier vide. Le nom du fichier contient des "
         "caracteres non-autorises"},
        {R"("status":423)", API_LOCKED,
         "[API] (423) Impossible de creer un fichier vide. Le fichier est verrouille par "
         "quelqu'un d'autre."},
        {R"("status":507)", API_INSUFFICIENT_STORAGE,
         "[API] (507) Impossible de creer un fichier vide. Probleme de quota/espace"},
        {R"("status":401)", API_OTHER_ERROR, ""},
        {R"("status":500)", API_OTHER_ERROR, ""},
        {R"("close":true)", API_OTHER_ERROR, ""},
        {R"("status":201,"body":"[]")", API_OTHER_ERROR, ""},
    };
    for (const row& r : rows) {
        answer_once("/api/file", r.effect);
        kestro_test::log_capture capture(0);
        const auto result = client.create_empty_file("b.txt", docs, hash);
        EXPECT_EQ(result.second, r.code) << r.effect;
        EXPECT_EQ(result.first, nullptr) << r.effect;
        // An empty line becomes an empty list and not a list with one empty text, so an unexpected
        // error line fails the row.
        EXPECT_EQ(api_test::messages(capture.text(), "ERROR"),
                  r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line})
            << r.effect;
    }
}

// Where a deletion goes is settled in two steps: a pointer to a bool decides for that call, and a
// null pointer leaves it to the client's own setting.
TEST_P(RemoteChangesTest, DeletionsWithTheirQueries) {
    const std::int64_t docs = make_folder(root, "Docs");
    const auto file = client.create_empty_file("a.txt", docs, "d41d8cd98f00b204e9800998ecf8427e");
    const std::int64_t id = file.first->id;
    const std::string path = "/api/file/" + std::to_string(id);
    // Passed by address in the table, so these requests carry trash=false whatever the client is
    // set to.
    const bool keep = false;
    struct row {
        std::string effect;
        delete_file_result result;
        std::string name;
        std::string line;
    };
    // The prepared replies stand in for the emulator's own, so even the row that answers 200
    // leaves the file where it is, and the real deletion after the table still finds it.
    const row rows[] = {
        {R"("status":404)", delete_file_result::NotFound, "NotFound",
         "[API] (404) Impossible de supprimer le fichier distant. Le fichier n'existe pas."},
        {R"("status":409)", delete_file_result::Conflicted, "Conflicted",
         "[API] (409) Impossible de supprimer le fichier distant. Le fichier n'a pas le md5 attendu."},
        {R"("status":402)", delete_file_result::PaymentRequired, "PaymentRequired",
         "[API] (402) Impossible de supprimer le fichier distant. La plateforme a expire, paiement requis."},
        {R"("status":403)", delete_file_result::PermissionDenied, "PermissionDenied",
         "[API] (403) Impossible de supprimer le fichier distant. Droits insuffisants."},
        {R"("status":401)", delete_file_result::InvalidAccount, "InvalidAccount",
         "[API] (401) Impossible de supprimer le fichier distant. Token Invalide."},
        {R"("status":500)", delete_file_result::Unknown, "Unknown", ""},
        {R"("close":true)", delete_file_result::Unknown, "Unknown", ""},
        {R"("status":200)", delete_file_result::Ok, "Ok", ""},
    };
    for (const row& r : rows) {
        answer_once(path, r.effect);
        kestro_test::log_capture capture(0);
        const delete_file_result result = client.delete_file(id, &keep);
        EXPECT_EQ(result, r.result) << r.effect;
        // Checks the printed name along with the value, as the two are kept in separate places and
        // a new value needs both.
        EXPECT_EQ(delete_file_result_name(result), r.name);
        EXPECT_EQ(api_test::messages(capture.text(), "ERROR"),
                  r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line})
            << r.effect;
    }
    // Looks at the last row's request: trash=false comes from the pointer, and versions=all goes
    // with it.
    EXPECT_EQ(last_request().request_line,
              "DELETE /api/file/" + std::to_string(id) + "?trash=false&versions=all HTTP/1.1");
    // The first deletion that the emulator carries out itself, hence 204. With null the client's
    // setting applies, which is still to use the trash.
    EXPECT_EQ(client.delete_file(id, nullptr), delete_file_result::Ok);
    EXPECT_EQ(last_request().target, path + "?trash=true&versions=all");
    EXPECT_EQ(last_request().status, 204);
    client.set_use_trash(false);
    // The file is gone by now, and for a file 404 is reported as NotFound. The request is made for
    // its query, which must follow the new setting.
    EXPECT_EQ(client.delete_file(id, nullptr), delete_file_result::NotFound);
    EXPECT_EQ(last_request().target, path + "?trash=false&versions=all");

    const std::int64_t gone = make_folder(root, "Gone");
    // Put back to true, as the folder deletions below take this setting and have no argument to
    // override it.
    client.set_use_trash(true);
    EXPECT_EQ(client.delete_folder(gone), API_OK);
    EXPECT_EQ(last_request().request_line, "DELETE /api/folder/" + std::to_string(gone) + "?trash=true HTTP/1.1");
    EXPECT_EQ(client.delete_folder(gone), API_OK);  // already gone: 404 counts as deleted
    EXPECT_EQ(last_request().status, 404);
    // The result isn't looked at: what counts is that a negative id goes out as 0.
    client.delete_folder(-2);
    EXPECT_EQ(last_request().target, "/api/folder/0?trash=true");
    const std::string folder_path = "/api/folder/" + std::to_string(docs);
    const std::pair<std::string, ApiResponse> folder_rows[] = {
        {R"("status":402)", API_PAYMENT_REQUIRED}, {R"("status":403)", API_PERMISSION_DENIED},
        {R"("status":401)", API_TOKEN_INVALID},    {R"("status":500)", API_OTHER_ERROR},
        {R"("close":true)", API_OTHER_ERROR},      {R"("html":true)", API_OTHER_ERROR}};
    // One capture for the whole loop, so the list compared at the end also fixes the order of the
    // lines.
    kestro_test::log_capture capture(0);
    for (const auto& [effect, code] : folder_rows) {
        answer_once(folder_path, effect);
        EXPECT_EQ(client.delete_folder(docs), code) << effect;
    }
    const auto errors = api_test::messages(capture.text(), "ERROR");
    // Three lines for six failures: 500, a closed connection and an HTML page give API_OTHER_ERROR
    // without an error line.
    EXPECT_EQ(errors, std::vector<std::string>(
                          {"[API] (402) Impossible de supprimer le dossier. La plateforme a expire, "
                           "paiement requis.",
                           "[API] (403) Impossible de supprimer le dossier. Droits insuffisants.",
                           "[API] (401) Impossible de supprimer le dossier. Token Invalide."}));
}

TEST_P(RemoteChangesTest, MoveSendsANumberAndRenameAText) {
    const std::int64_t a = make_folder(root, "A");
    const std::int64_t b = make_folder(root, "B");
    // The folder to move comes first and its new parent second; the node returned is read from the
    // platform's reply and already has the new parent.
    auto moved = client.move_folder(b, a);
    ASSERT_EQ(moved.second, API_OK);
    EXPECT_EQ(moved.first->id, b);
    EXPECT_EQ(moved.first->parent_id, a);
    EXPECT_EQ(last_request().request_line, "PUT /api/folder/" + std::to_string(b) + " HTTP/1.1");
    EXPECT_EQ(last_request().body, R"({"parent_id":)" + std::to_string(a) + "}");
    // Into a pseudo folder: the platform's 0, never 2^64 - n.
    for (std::int64_t pseudo : {-1, -2, -3}) {
        // Just the body is checked, not the result.
        client.move_folder(b, pseudo);
        EXPECT_EQ(last_request().body, R"({"parent_id":0})");
    }
    // The folder's own id is mapped in the same way, this time in the path.
    client.move_folder(-1, a);
    EXPECT_EQ(last_request().target, "/api/folder/0");

    auto renamed = client.rename_folder(b, "Renamed");
    ASSERT_EQ(renamed.second, API_OK);
    EXPECT_EQ(renamed.first->name, "Renamed");
    // The parent isn't part of a rename, so the request can't move the folder by accident.
    EXPECT_EQ(last_request().body, R"({"name":"Renamed"})");

    // Moving and renaming are both a PUT to this address and differ by their body, so one path
    // serves both columns of the table.
    const std::string path = "/api/folder/" + std::to_string(b);
    struct row {
        std::string effect;
        ApiResponse move;
        ApiResponse rename;
    };
    // The two calls sort failures differently. A move has codes for 404 and 403 and puts the rest
    // under API_OTHER_ERROR; a rename also tells 401, 402 and a missing reply apart. In the last
    // row the body is cut short, so a status of 200 still fails.
    const row rows[] = {
        {R"("status":404)", API_NOT_FOUND, API_NOT_FOUND},
        {R"("status":403)", API_PERMISSION_DENIED, API_PERMISSION_DENIED},
        {R"("status":401)", API_OTHER_ERROR, API_TOKEN_INVALID},
        {R"("status":402)", API_OTHER_ERROR, API_PAYMENT_REQUIRED},
        {R"("status":500)", API_OTHER_ERROR, API_OTHER_ERROR},
        {R"("close":true)", API_OTHER_ERROR, API_NO_RESPONSE},
        {R"("status":200,"body":"{")", API_OTHER_ERROR, API_OTHER_ERROR},
    };
    kestro_test::log_capture log(0);
    for (const row& r : rows) {
        answer_once(path, r.effect);
        EXPECT_EQ(client.move_folder(b, a).second, r.move) << r.effect;
        // Set again, as the move has used up the first one.
        answer_once(path, r.effect);
        EXPECT_EQ(client.rename_folder(b, "C").second, r.rename) << r.effect;
    }
    const std::string text = log.text();
    // Each line is expected once over the whole table. A 401 or 402 on a move has no line of its
    // own here, in keeping with its general code.
    for (const char* line :
         {"[API] (404) Impossible de deplacer le dossier distant. Le dossier n'existe pas.",
          "[API] (403) Impossible de deplacer le dossier distant.",
          "[API] (404) Impossible de renommer le dossier distant. Le dossier n'existe pas.",
          "[API] (403) Impossible de renommer le dossier distant. Droits insuffisants.",
          "[API] (401) Impossible de renommer le dossier distant. Token invalide.",
          "[API] (402) Impossible de renommer le dossier distant. Paiement requis"})
        EXPECT_EQ(api_test::count_lines(text, "ERROR", line), 1) << line;
}

TEST_P(RemoteChangesTest, ContentUploadChecksTheSize) {
    const std::int64_t docs = make_folder(root, "Docs");
    const std::string local = kestro_test::make_temp_dir("upload") + "/a.txt";
    // Five bytes, the size the platform must report back for the upload to count as done.
    kestro_test::write_file(local, "hello");
    const auto created = client.create_empty_file("a.txt", docs, md5_of_file(local));
    const std::int64_t id = created.first->id;
    auto uploaded = client.upload_file_content(local, id);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->size, 5u);
    EXPECT_EQ(uploaded->hash, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(last_request().request_line, "PUT /api/file/" + std::to_string(id) + "/upload HTTP/1.1");
    // The file's bytes are the whole body, with no form or JSON around them.
    EXPECT_EQ(last_request().body, "hello");

    const std::string path = "/api/file/" + std::to_string(id) + "/upload";
    // A success that reports 99 bytes when 5 were sent: the size is compared and the upload fails,
    // so a caller doesn't take a partial or wrong content for the file it sent.
    answer_once(path, R"("status":200,"body":{"id":1,"size":99})");
    EXPECT_EQ(client.upload_file_content(local, id), nullptr);
    // Opened after the size mismatch, so the count of three at the end belongs to the three
    // replies in the loop.
    kestro_test::log_capture log(0);
    // A refusal, a server error and a page that isn't JSON look the same to the caller, null, and
    // leave the same line in the log.
    for (const char* effect : {R"("status":500)", R"("status":403)", R"("html":true)"}) {
        answer_once(path, effect);
        EXPECT_EQ(client.upload_file_content(local, id), nullptr) << effect;
    }
    EXPECT_EQ(api_test::count_lines(log.text(), "ERROR", "Erreur en modifiant le fichier"), 3);
}

// Runs the whole suite over plain HTTP and over https, as request lines and bodies must not depend
// on the scheme.
INSTANTIATE_TEST_SUITE_P(Schemes, RemoteChangesTest, ::testing::Bool(), api_test::scheme_name);

}  // namespace
