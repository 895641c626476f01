// Share links, upload links and the contact search against the emulator: the bodies byte for
// byte, the reply grouped into files and folders, the exact success statuses, and the contacts
// with their keys and pictures.
#include "api/apifunctions.h"
#include "api/links.h"
#include "api/model/fileinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTimeZone>

namespace {

// Gives each test two folders and three files directly under the account's root, so the expected
// bodies and replies can be built from ids the emulator really handed out.
class LinksTest : public api_test::CallTest {
protected:
    // The base set-up has to come first, because the lines after it already use the client, the
    // root folder and the emulator.
    void SetUp() override {
        CallTest::SetUp();
        docs = make_folder(root, "Docs");
        photos = make_folder(root, "Photos");
        // release() moves each created FileInfo into a shared_ptr, so the fixture owns the objects
        // while the tests pass plain pointers from get().
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            files.push_back(std::shared_ptr<FileInfo>(
                client.create_empty_file(name, root, "d41d8cd98f00b204e9800998ecf8427e").first.release()));
        // Drops the requests made while building the fixture, so that a test's log starts with its
        // own calls.
        api_test::clear_requests(*emulator);
    }

    std::int64_t docs = 0;
    std::int64_t photos = 0;
    std::vector<std::shared_ptr<FileInfo>> files;
};

// Each call is checked through the last request the emulator recorded. The id that the successful
// creation writes into the link is used again by the deletions at the end.
TEST_P(LinksTest, ShareBodies) {
    ShareLinkEmail bare;
    // Zero is set by hand because a link whose flags are left alone goes out with 4, as the mailed
    // body below shows. With 0 the field is missing from the body.
    bare.flags = 0;
    int status = 0;
    // Nothing chosen: "roots" alone (the platform refuses an empty share).
    EXPECT_FALSE(client.create_share_link(bare, &status, {}, {}));
    // The status is handed back for a refused call too, not just for a successful one.
    EXPECT_EQ(status, 400);
    EXPECT_EQ(last_request().request_line, "POST /api/share HTTP/1.1");
    EXPECT_EQ(last_request().body, "{\n    \"roots\": [\n    ]\n}\n");

    ShareLinkEmail link;
    link.name = "Holiday";
    link.key = "k3y";
    link.password = "secret";
    // 0x4 | 0x10 is 4 + 16, the decimal 20 in the expected body.
    link.flags = 0x4 | 0x10;
    link.expiration_date = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // The null file and the folder id 0 sit between good entries to show that they are skipped and
    // do not end the list: seven entries go in and five roots come out.
    const std::vector<const FileInfo*> chosen = {files[0].get(), nullptr, files[1].get(), files[2].get()};
    ASSERT_TRUE(client.create_share_link(link, &status, chosen, {docs, 0, photos}));
    EXPECT_EQ(status, 201);
    const auto id = [](std::int64_t n) { return std::to_string(n); };
    // The comparison fixes the whole layout: keys in alphabetical order, four spaces for each
    // level, and in "roots" the files (type 1) before the folders (type 0), each group in the
    // order it was passed.
    EXPECT_EQ(last_request().body,
              "{\n"
              "    \"expiration_date\": \"2030-01-02T03:04:05Z\",\n"
              "    \"flags\": 20,\n"
              "    \"key\": \"k3y\",\n"
              "    \"name\": \"Holiday\",\n"
              "    \"password\": \"secret\",\n"
              "    \"roots\": [\n"
              "        {\n            \"id\": " + id(files[0]->id) + ",\n            \"type\": 1\n        },\n"
              "        {\n            \"id\": " + id(files[1]->id) + ",\n            \"type\": 1\n        },\n"
              "        {\n            \"id\": " + id(files[2]->id) + ",\n            \"type\": 1\n        },\n"
              "        {\n            \"id\": " + id(docs) + ",\n            \"type\": 0\n        },\n"
              "        {\n            \"id\": " + id(photos) + ",\n            \"type\": 0\n        }\n"
              "    ]\n"
              "}\n");
    // The reply is written back into the link. Without this id the deletions below would have
    // nothing to address.
    EXPECT_GT(link.id, 0);
    EXPECT_EQ(link.files.size(), 3);
    EXPECT_EQ(link.key, "k3y");
    // A date in local time goes without a zone.
    ShareLinkEmail local;
    local.expiration_date = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::LocalTime);
    // The status pointer may be null when the caller does not want the code.
    client.create_share_link(local, nullptr, {files[0].get()}, {});
    // The closing quote right after the seconds is what proves that no Z or offset was sent.
    EXPECT_NE(last_request().body.find("\"expiration_date\": \"2030-01-02T03:04:05\",\n"), std::string::npos);

    ShareLinkEmail mailed;
    mailed.subject = "Look";
    mailed.text = "Here it is";
    // Each recipient is an address and a phone number. Ann's empty number leaves "phone" out of
    // her entry, while Bob's is sent as given.
    ASSERT_TRUE(client.send_share_link_by_email(
        mailed, &status, {files[0].get()}, {},
        {{"ann@example.test", ""}, {"bob@example.test", "+33 6 00 00 00 00"}}));
    EXPECT_EQ(last_request().request_line, "POST /api/share/email HTTP/1.1");
    // The subject travels as "object" and the text as "content". The name, key, password and date
    // were not set, so they do not appear.
    EXPECT_EQ(last_request().body,
              "{\n"
              "    \"content\": \"Here it is\",\n"
              "    \"flags\": 4,\n"
              "    \"object\": \"Look\",\n"
              "    \"recipients\": [\n"
              "        {\n            \"email\": \"ann@example.test\"\n        },\n"
              "        {\n            \"email\": \"bob@example.test\",\n"
              "            \"phone\": \"+33 6 00 00 00 00\"\n        }\n"
              "    ],\n"
              "    \"roots\": [\n"
              "        {\n            \"id\": " + id(files[0]->id) + ",\n            \"type\": 1\n        }\n"
              "    ]\n"
              "}\n");

    // Only 204 deletes.
    answer_once("/api/share/" + id(link.id), R"("status":200)");
    // The planted 200 counts as a failure and leaves the link in place, so the second call can
    // delete it for real. The third call fails because the link is gone by then.
    EXPECT_FALSE(client.delete_share_link(link));
    EXPECT_TRUE(client.delete_share_link(link));
    EXPECT_EQ(last_request().request_line, "DELETE /api/share/" + id(link.id) + " HTTP/1.1");
    EXPECT_FALSE(client.delete_share_link(link));
}

// Uses a hand-written reply to fix how entries are sorted: entity_type 1 is a file, entity_type 0
// belongs to the folder named by the first part of its path, and an entry with another type or
// none is dropped.
TEST_P(LinksTest, ShareRepliesGroupedIntoFilesAndFolders) {
    ShareLinkEmail link;
    // An entry from before the call shows that listed roots replace the link's lists and are not
    // appended to them.
    link.files = {ShareLinkEntry{1, 1, "old", 1}};
    answer_once("/api/share",
                R"("status":201,"body":{"name":"N","id":5000000000,"key":"K","flags":36,)"
                R"("expiration_date":"2031-05-06T07:08:09Z","roots":[)"
                R"({"id":11,"size":5,"name":"Photos","version":2,"entity_type":0},)"
                R"({"id":12,"size":7,"name":"Docs/a.txt","version":1,"entity_type":0},)"
                R"({"id":13,"size":9,"name":"z.txt","version":3,"entity_type":1},)"
                R"({"id":14,"size":11,"name":"Docs/b/c.txt","version":1,"entity_type":0},)"
                R"({"id":15,"size":1,"name":"skip","version":1},)"
                R"({"id":16,"size":1,"name":"skip too","version":1,"entity_type":2}]})");
    ASSERT_TRUE(client.create_share_link(link, nullptr, {files[0].get()}, {}));
    EXPECT_EQ(link.name, "N");
    // This id does not fit in 32 bits, so it fails if the value is narrowed anywhere on the way.
    EXPECT_EQ(link.id, 5000000000);
    EXPECT_EQ(link.key, "K");
    EXPECT_EQ(link.flags, 36u);
    EXPECT_EQ(link.expiration_date, QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC));
    // Just z.txt is left: the old entry is replaced, and entries 15 (no type) and 16 (type 2) are
    // dropped.
    ASSERT_EQ(link.files.size(), 1);
    EXPECT_EQ(link.files[0].id, 13);
    EXPECT_EQ(link.files[0].version, 3);
    ASSERT_EQ(link.folders.size(), 2);
    // Docs stands before Photos although Photos came first in the reply, so callers must not
    // expect the order of arrival.
    EXPECT_EQ(link.folders[0].name, "Docs");
    // A group takes the id of its first entry, 12 from Docs/a.txt and not 14 from Docs/b/c.txt.
    EXPECT_EQ(link.folders[0].id, 12);
    // 7 for Docs/a.txt plus 11 for Docs/b/c.txt. The deeper path counts towards Docs and makes no
    // group for "b".
    EXPECT_EQ(link.folders[0].total_size, 18u);
    EXPECT_EQ(link.folders[0].entries.size(), 2);
    EXPECT_EQ(link.folders[1].name, "Photos");
    EXPECT_EQ(link.folders[1].total_size, 5u);

    // Nothing listed, or no JSON at all: the link keeps its lists; the call still succeeded.
    for (const char* body : {R"({"roots":[]})", R"({"name":"M"})", R"("not json")"}) {
        answer_once("/api/share", std::string(R"("status":201,"body":)") + body);
        EXPECT_TRUE(client.create_share_link(link, nullptr, {files[0].get()}, {})) << body;
        EXPECT_EQ(link.files.size(), 1) << body;
        EXPECT_EQ(link.folders.size(), 2) << body;
    }
    // The name from the second body was taken even though it listed no roots, and the unreadable
    // third body did not disturb it.
    EXPECT_EQ(link.name, "M");
    int status = 0;
    // A 200 is refused even with a readable body, because creation must answer 201. The closed
    // connection is set for two requests, so a second attempt would fail as well.
    for (const char* effect : {R"("status":200,"body":{"id":1})", R"("status":403)", R"("close":true,"times":2)"}) {
        answer_once("/api/share", effect);
        EXPECT_FALSE(client.create_share_link(link, &status, {files[0].get()}, {})) << effect;
    }
    // The id 1 in the refused 200 reply must not have reached the link.
    EXPECT_EQ(link.id, 5000000000);
}

// Follows one upload link through creation, change and deletion, with planted replies in between
// to show which statuses and fields each call insists on.
TEST_P(LinksTest, UploadLinks) {
    UploadLink link;
    link.expiration_date = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    ASSERT_TRUE(client.create_upload_link(docs, link));
    EXPECT_EQ(last_request().request_line, "POST /api/ulink?_query=ulink.id,ulink.key HTTP/1.1");
    EXPECT_EQ(last_request().body, "{\n    \"expiration_date\": \"2030-01-02T03:04:05Z\",\n    \"folder_id\": " +
                               std::to_string(docs) + "\n}\n");
    // The query asks for the id and the key, and creation counts as done when both have arrived.
    EXPECT_GT(link.id, 0);
    EXPECT_FALSE(link.key.isEmpty());

    UploadLink partial;
    answer_once("/api/ulink", R"("status":201,"body":{"id":12})");
    // Without a key the call fails, yet the id that did come is stored. A false result therefore
    // does not mean the link is untouched.
    EXPECT_FALSE(client.create_upload_link(docs, partial));
    EXPECT_EQ(partial.id, 12);
    EXPECT_TRUE(partial.key.isEmpty());
    answer_once("/api/ulink", R"("status":201,"body":{"key":"k"})");
    // The opposite case: a key without an id fails too, and the earlier id 12 stays.
    EXPECT_FALSE(client.create_upload_link(docs, partial));
    EXPECT_EQ(partial.id, 12);
    answer_once("/api/ulink", R"("status":200,"body":{"id":13,"key":"k"})");
    // With the wrong status the body is not used even though it is complete, so 13 does not
    // replace 12.
    EXPECT_FALSE(client.create_upload_link(docs, partial));
    EXPECT_EQ(partial.id, 12);

    link.key = "mine";
    // A change sends the date and the key but no folder_id, and the link's own id goes into the
    // address.
    ASSERT_TRUE(client.update_upload_link(link));
    EXPECT_EQ(last_request().request_line,
              "PUT /api/ulink/" + std::to_string(link.id) + "?_query=ulink.id HTTP/1.1");
    EXPECT_EQ(last_request().body, "{\n    \"expiration_date\": \"2030-01-02T03:04:05Z\",\n    \"key\": \"mine\"\n}\n");
    answer_once("/api/ulink/" + std::to_string(link.id), R"("status":204)");
    // The exact status differs by call: a change refuses 204, while the deletion below refuses
    // 200.
    EXPECT_FALSE(client.update_upload_link(link));

    answer_once("/api/ulink/" + std::to_string(link.id), R"("status":200)");
    // The refused 200 leaves the link on the emulator, so the next call still finds it, and the
    // one after that does not.
    EXPECT_FALSE(client.delete_upload_link(link.id));
    EXPECT_TRUE(client.delete_upload_link(link.id));
    EXPECT_EQ(last_request().request_line, "DELETE /api/ulink/" + std::to_string(link.id) + " HTTP/1.1");
    EXPECT_FALSE(client.delete_upload_link(link.id));
}

// Results are keyed by number. A platform user has his own id as key, while a contact with
// "externe_" in its id gets a hash of that id text.
TEST_P(LinksTest, ContactSearch) {
    api_test::control_json(*emulator, "POST", "contacts",
                           R"({"id":"externe_42","firstname":"Out","lastname":"Side","email":"out@x.test"})");
    api_test::control_json(*emulator, "POST", "contacts",
                           R"({"id":"a externe_b","firstname":"Mid","email":"mid@x.test"})");
    // The length is given explicitly: 17 bytes, counting the 0x89. That byte is not valid UTF-8 at
    // this place, so the picture is sent to the emulator as base64.
    const QByteArray picture("\x89PNG fake picture", 17);
    api_test::control_json(*emulator, "PUT", "users/bob",
                           R"({"picture_base64":")" + picture.toBase64().toStdString() + R"("})");
    // Signing bob in makes requests of its own, which is why the log is cleared right after.
    const std::int64_t bob = std::stoll(api_test::signed_in_client(*emulator, "bob").get_account_infos().first->id);
    api_test::clear_requests(*emulator);

    const auto found = client.search_contacts("x");
    // Computes the expected key from the UTF-16 units, each step being 31 times the old value plus
    // the next unit: "ab" gives 31 * 97 + 98 = 3105. Unsigned arithmetic lets long ids wrap around
    // without undefined behaviour.
    const auto hash = [](const QString& id) {
        std::uint32_t h = 0;
        for (const QChar c : id) h = 31u * h + c.unicode();
        // The 32 bits are read as signed before widening, so a key can be negative.
        return static_cast<qint64>(static_cast<std::int32_t>(h));
    };
    ASSERT_TRUE(found.contains(hash("externe_42")));
    const QVariantMap outside = found.value(hash("externe_42"));
    EXPECT_EQ(outside.value("firstname").toString(), "Out");
    EXPECT_EQ(outside.value("phone").toString(), "");
    EXPECT_FALSE(outside.contains("picture"));
    // Here the marker stands in the middle of the id, so a test for the beginning of the text
    // would not be enough.
    EXPECT_TRUE(found.contains(hash("a externe_b")));
    // Every request after the search is a platform user's picture.
    const auto sent = api_test::requests(*emulator);
    // Must stop the test when it fails, since the next check reads the first element.
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/invite/workflow?search=x");
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_NE(sent[i].target.find("/picture"), std::string::npos);

    const auto bobs = client.search_contacts("Bob");
    ASSERT_TRUE(bobs.contains(bob));
    EXPECT_EQ(bobs.value(bob).value("email").toString(), "bob@example.test");
    // The bytes must come back exactly as they were stored, including the one that is not text.
    EXPECT_EQ(bobs.value(bob).value("picture").toByteArray(), picture);
    EXPECT_EQ(last_request().target, "/api/user/" + std::to_string(bob) + "/picture");

    // The text travels as one encoded value.
    client.search_contacts("a b&c#\xc3\xa9");
    // An unescaped & would start another parameter and an unescaped # would cut the address off.
    // The accented letter is sent as its two UTF-8 bytes.
    EXPECT_EQ(api_test::requests(*emulator).back().target, "/api/invite/workflow?search=a%20b%26c%23%C3%A9");

    // Duplicates, ids that are numbers, users without a picture.
    answer_once("/api/invite/workflow",
                R"("status":200,"body":{"objects":[{"id":"77","firstname":"First"},{"id":"77","firstname":"Second"},)"
                R"({"id":78,"firstname":"Number"},{"id":"5000000000","lastname":7}]})");
    api_test::clear_requests(*emulator);
    const auto odd = client.search_contacts("zzz");
    // Four objects give three keys: 77 (used twice), 0 and 5000000000.
    EXPECT_EQ(odd.size(), 3);
    // With a repeated id the later object wins.
    EXPECT_EQ(odd.value(77).value("firstname").toString(), "Second");
    EXPECT_FALSE(odd.value(77).contains("picture"));
    // An id sent as a JSON number and not as text is not read as 78: the entry ends up under key
    // 0.
    EXPECT_EQ(odd.value(0).value("firstname").toString(), "Number");
    EXPECT_EQ(odd.value(5000000000).value("lastname").toString(), "");
    std::vector<std::string> targets;
    for (const auto& r : api_test::requests(*emulator)) targets.push_back(r.target);
    // Pictures are asked for per object and not per key, so 77 is fetched twice. The entry under
    // key 0 causes no request.
    EXPECT_EQ(targets, std::vector<std::string>({"/api/invite/workflow?search=zzz",
                                                 "/api/user/77/picture", "/api/user/77/picture",
                                                 "/api/user/5000000000/picture"}));

    // Bob exists, so an empty result can come only from the planted reply: a refusal, a body that
    // is not JSON, "objects" that is not an array, or a foreign page.
    for (const char* effect : {R"("status":403)", R"("status":200,"body":"<html>")",
                               R"("status":200,"body":{"objects":{"id":"1"}})", R"("html":true)"}) {
        answer_once("/api/invite/workflow", effect);
        EXPECT_TRUE(client.search_contacts("Bob").isEmpty()) << effect;
    }
}

// Runs every test of the fixture with the parameter false and true; scheme_name supplies the
// ending of the test names.
INSTANTIATE_TEST_SUITE_P(Schemes, LinksTest, ::testing::Bool(), api_test::scheme_name);

}  // namespace
