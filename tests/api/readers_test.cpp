// Folder and file nodes read from the platform's JSON objects, and the tree functions.
#include "api/file_readers.h"
#include "api/foldersmanip.h"
#include "api/jsonparsing.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/node_readers.h"

#include "database/configurationmanager.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// Text that doesn't parse, or whose top level is no object, gives an empty object, so a typing
// error in a test's JSON shows up as initial values and not as a crash.
QJsonObject object(const std::string& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

TEST(ReadersTest, FolderNodeWithContent) {
    // The second argument is the parent of the node. It is null here, while the nodes under
    // "content" must get the new folder as theirs. Numbers above 2^32, a fraction, an id given as
    // text, both ways to write UTC and a child that is no object are all in this one reply.
    const auto folder = jsonparsing::get_folder_node(
        object(R"({"id":5000000001,"parent_id":0,"name":"Docs \u00e9","can_read":false,
                   "can_write":false,"flags":6,"nb_d_folders":3.7,"size":12345678901,
                   "creation":"2024-05-01T10:20:30Z","modification":"2024-05-01T10:20:30+00:00",
                   "owner_id":"42","path":"/1/","content":{
                   "folders":[{"id":7,"name":"sub"},3],
                   "files":[{"id":4294967297,"guid":"g-1","parent_id":0,"name":"a.txt",
                             "hash":"0cc175b9c0f1b6a831c399e269772661","size":1,"can_read":false,
                             "can_edit":false,"lock":{}}]}})"),
        nullptr);
    EXPECT_EQ(folder->id, 5000000001);  // above 2^32: kept whole
    EXPECT_EQ(folder->parent_id, -1);   // 0 means the root
    EXPECT_EQ(folder->parent, nullptr);
    EXPECT_EQ(folder->name, "Docs \xc3\xa9");
    EXPECT_FALSE(folder->can_read);
    EXPECT_FALSE(folder->can_write);
    // The reply has no can_delete: a right that isn't mentioned stays granted, while the two sent
    // as false are withdrawn.
    EXPECT_TRUE(folder->can_delete);
    EXPECT_EQ(folder->flags, 6);
    // This count is cut to a whole number, 3.7 to 3, unlike flags, where a fraction gives 0 in the
    // table below.
    EXPECT_EQ(folder->nb_d_folders, 3);
    EXPECT_EQ(folder->size, 12345678901u);
    EXPECT_TRUE(folder->creation.isValid());
    EXPECT_EQ(folder->modification.to_string(), "2024-05-01 10:20:30");
    EXPECT_EQ(folder->owner_id, "42");
    EXPECT_EQ(folder->path, "/1/");
    // The stray 3 still takes a place in the list, so the positions of the children match those in
    // the reply.
    ASSERT_EQ(folder->folders.size(), 2u);
    EXPECT_EQ(folder->folders[0]->id, 7);
    EXPECT_EQ(folder->folders[0]->parent, folder.get());
    EXPECT_EQ(folder->folders[1]->id, 0);  // not an object: initial values
    EXPECT_EQ(folder->folders[1]->name, "");
    ASSERT_EQ(folder->files.size(), 1u);
    const FileInfo& file = *folder->files[0];
    EXPECT_EQ(file.id, 4294967297);
    EXPECT_EQ(file.parent_id, 0);  // a file's 0 stays 0
    EXPECT_EQ(file.parent, folder.get());
    EXPECT_EQ(file.guid, "g-1");
    EXPECT_EQ(file.hash, "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_TRUE(file.can_read);  // not read for files
    EXPECT_FALSE(file.can_edit);
    EXPECT_EQ(file.lock, nullptr);  // an empty lock object is no lock
}

// What doesn't fit its field falls back to 0 or an empty text instead of being wrapped or
// converted. 2147483648 fits the 64-bit id, but 4294967296 doesn't fit the 32-bit flags and gives
// 0; 1e3 is a whole number and gives 1000; the text "12" isn't read as a number. The size
// 18446744073709551615 gives 0 here, while the reader of rapidjson values keeps it whole.
TEST(ReadersTest, ConversionTable) {
    struct row {
        std::string json;
        std::int64_t id;
        std::int32_t flags;
        std::uint64_t size;
        std::string name;
    };
    const row rows[] = {
        {R"({"id":2147483648,"flags":1.5,"size":-1,"name":7})", 2147483648, 0, 0, ""},
        {R"({"id":-3,"flags":4294967296,"size":1e3,"name":"x"})", -3, 0, 1000, "x"},
        {R"({"id":"12","flags":"2","size":"9","name":null})", 0, 0, 0, ""},
        {R"({"id":1.5,"flags":-7,"size":18446744073709551615})", 0, -7, 0, ""},
        {R"({})", 0, 0, 0, ""},
    };
    for (const row& r : rows) {
        const auto folder = jsonparsing::get_folder_node(object(r.json), nullptr);
        EXPECT_EQ(folder->id, r.id) << r.json;
        EXPECT_EQ(folder->flags, r.flags) << r.json;
        EXPECT_EQ(folder->size, r.size) << r.json;
        EXPECT_EQ(folder->name, r.name) << r.json;
        // The step that turns 0 into -1 applies to a parent_id that was sent; without the key the
        // field keeps its initial 0.
        EXPECT_EQ(folder->parent_id, 0) << r.json;  // absent: untouched
    }
}

// A folder whose path is "/" may be moved under a pseudo folder whatever parent_id says. Flags 0
// and 2 give -3; flags 4 give -2 when the owner is someone else, but leave 9 when it is the user.
// Flags 6 and 8, a longer path or absent flags leave 9 as well, so missing flags are not the same
// as flags 0.
TEST(ReadersTest, TopLevelPlacement) {
    // Has to come before the nodes are read, as the owner is compared with this name: it is what
    // sets the "alice" row apart from the "bob" one.
    configurationmanager::instance()->set_username("alice");
    struct row {
        std::string json;
        std::int64_t parent_id;
    };
    const row rows[] = {
        {R"({"parent_id":9,"path":"/","flags":0})", -3},
        {R"({"parent_id":9,"path":"/","flags":2})", -3},
        {R"({"parent_id":9,"path":"/","flags":4,"owner":"alice"})", 9},
        {R"({"parent_id":9,"path":"/","flags":4,"owner":"bob"})", -2},
        {R"({"parent_id":9,"path":"/","flags":6,"owner":"bob"})", 9},
        {R"({"parent_id":9,"path":"/","flags":8})", 9},
        {R"({"parent_id":9,"path":"/1/","flags":0})", 9},
        {R"({"parent_id":9,"path":"/"})", 9},
    };
    for (const row& r : rows)
        EXPECT_EQ(jsonparsing::get_folder_node(object(r.json), nullptr)->parent_id, r.parent_id)
            << r.json;
}

TEST(ReadersTest, LockOwnerIsCutAfter28Bytes) {
    const std::string exact(28, 'o');
    const std::string longer(29, 'o');
    // 27 ASCII bytes then a two-byte letter: cutting at 28 bytes would split it.
    const std::string split = std::string(27, 'o') + "\xc3\xa9" + "z";
    struct row {
        std::string owner;
        std::string shown;
    };
    // 28 bytes pass without dots and 29 become 28 plus three dots. The third owner has 27 + 2 + 1
    // = 30 bytes; a cut at 28 would keep the first half of the é, so the cut goes back to 27 and
    // the text stays valid UTF-8.
    const row rows[] = {{exact, exact},
                        {longer, std::string(28, 'o') + "..."},
                        {split, std::string(27, 'o') + "..."}};
    for (const row& r : rows) {
        const auto file = jsonparsing::get_file_node(
            object(R"({"lock":{"owner_id":"7","owner":")" + r.owner + R"(","readable":true}})"),
            nullptr);
        ASSERT_NE(file->lock, nullptr);
        EXPECT_EQ(file->lock->owner, r.shown);
        EXPECT_EQ(file->lock->owner_id, "7");
        EXPECT_TRUE(file->lock->readable);
        // Not in the reply, so it stays false; the lock itself is still made.
        EXPECT_FALSE(file->lock->writeable);
    }
}

// This reader works on rapidjson values and reads fewer fields than the one for JSON objects: the
// guid and parent_id of the reply are left at their initial values. Rights are also the other way
// round, refused unless the reply grants them.
TEST(ReadersTest, FileNodeFromADocumentValue) {
    const rapidjson::Document document = jsonparsing::parse(
        R"({"id":5000000000,"name":"f.bin","size":18446744073709551615,"hash":"abc",
            "can_download":true,"can_write":1,"can_edit":"true","guid":"g","parent_id":4,
            "modification":"2024-01-02T03:04:05+00:00",
            "lock":{"readable":false,"writeable":true,"owner_id":"9","owner":"Bob"}})");
    const auto file = jsonparsing::get_file_node_from_value(document);
    EXPECT_EQ(file->id, 5000000000);
    EXPECT_EQ(file->name, "f.bin");
    // 2^64 - 1, the largest size the field can hold, passes without loss.
    EXPECT_EQ(file->size, 18446744073709551615u);
    EXPECT_EQ(file->hash, "abc");
    EXPECT_TRUE(file->can_download);
    EXPECT_FALSE(file->can_write);  // only the literal true
    EXPECT_FALSE(file->can_edit);
    EXPECT_FALSE(file->can_delete);
    EXPECT_TRUE(file->guid.isEmpty());
    EXPECT_EQ(file->parent_id, 0);
    EXPECT_EQ(file->modification.to_string(), "2024-01-02 03:04:05");
    ASSERT_NE(file->lock, nullptr);
    EXPECT_EQ(file->lock->owner, "Bob");
    EXPECT_TRUE(file->lock->writeable);

    // Same lock without "readable". This reader then gives no lock at all, whereas the reader of
    // JSON objects fills in a missing "writeable" with false.
    const rapidjson::Document partial =
        jsonparsing::parse(R"({"lock":{"writeable":true,"owner_id":"9","owner":"Bob"}})");
    EXPECT_EQ(jsonparsing::get_file_node_from_value(partial)->lock, nullptr);
}

// Both readers of a file node tell a size that is no whole number of bytes from a real one.
TEST(ReadersTest, AFileSizeThatIsNoWholeNumberOfBytesIsMarkedInvalid) {
    struct row {
        const char* size;
        bool valid;
        std::uint64_t bytes;
    };
    // 18446744073709551616 is 2^64, one more than the field can hold. The invalid rows all leave
    // the size at 0, as a real empty file does, so a caller must look at size_valid before it
    // trusts a 0.
    for (const row& r : {row{"0", true, 0}, row{"5", true, 5}, row{"4294967296", true, 4294967296u},
                         row{"-1", false, 0}, row{"2.5", false, 0}, row{"18446744073709551616", false, 0},
                         row{"1e29", false, 0}, row{"\"5\"", false, 0}, row{"null", false, 0}}) {
        // The checks below carry no message of their own; this adds the size being tried to their
        // failures.
        SCOPED_TRACE(r.size);
        // The size is put in as raw JSON, which is why the row "\"5\"" becomes a text and the row
        // "null" a JSON null.
        const std::string json = std::string(R"({"id":3,"name":"f.bin","hash":"abc","size":)") + r.size + "}";
        // The same text goes through both readers, so a rule changed in one of them alone fails
        // here.
        const auto from_object = jsonparsing::get_file_infos(json);
        ASSERT_TRUE(from_object);
        EXPECT_EQ(from_object->size_valid, r.valid);
        EXPECT_EQ(from_object->size, r.bytes);
        const rapidjson::Document document = jsonparsing::parse(json);
        const auto from_value = jsonparsing::get_file_node_from_value(document);
        EXPECT_EQ(from_value->size_valid, r.valid);
        EXPECT_EQ(from_value->size, r.bytes);
    }
    // A reply without a size isn't marked, unlike one whose size is null: the mark means that a
    // value was sent and could not be used.
    EXPECT_TRUE(jsonparsing::get_file_infos(R"({"id":3})")->size_valid);
}

// The check answers with the file under "file" or with the file itself as the top object, and both
// must give the same node.
TEST(ReadersTest, FileCheckReplies) {
    kestro_test::log_capture log(0);
    const auto wrapped = jsonparsing::get_file_infos_from_file_check(R"({"file":{"id":3,"name":"a"}})");
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->id, 3);
    const auto bare = jsonparsing::get_file_infos_from_file_check(R"({"id":4,"name":"b"})");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->id, 4);
    EXPECT_TRUE(bare->guid.isEmpty());
    // The file's reference comes with it, wrapped or bare; one that is not text is left out.
    const struct {
        const char* body;
        const char* guid;
    } references[] = {
        {R"({"file":{"id":5,"name":"c","guid":"4f0c-aa"}})", "4f0c-aa"},
        {R"({"id":6,"name":"d","guid":"77e1"})", "77e1"},
        {R"({"file":{"id":7,"name":"e","guid":12}})", ""},
    };
    for (const auto& r : references) {
        const auto file = jsonparsing::get_file_infos_from_file_check(r.body);
        ASSERT_NE(file, nullptr) << r.body;
        EXPECT_EQ(file->guid.toStdString(), r.guid) << r.body;
    }
    // A page instead of JSON stops at the parser, while [1] parses and is refused for not being an
    // object. Both give null, so the two log lines are what tells them apart.
    EXPECT_EQ(jsonparsing::get_file_infos_from_file_check("<html>portal</html>"), nullptr);
    EXPECT_EQ(jsonparsing::get_file_infos_from_file_check("[1]"), nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("[FATAL] : get_file_infos_from_file_check parse error"), std::string::npos);
    EXPECT_NE(text.find("[FATAL] : get_file_infos_from_file_check invalid object"), std::string::npos);
}

// --- foldersmanip ---------------------------------------------------------------------------

struct small_tree {
    FolderInfo root;  // the root pseudo folder: empty name
    // The nodes are made with new and handed over to the lists of the tree; this struct has no
    // destructor of its own that deletes them.
    FolderInfo* task = new FolderInfo;
    FolderInfo* sub = new FolderInfo;
    FileInfo* file = new FileInfo;
    FileInfo* top_file = new FileInfo;
    // Builds root (-1) > Task (10) > Sub (11) > f.txt (12), with g.txt (13) directly in Task. Each
    // link is made twice, a parent pointer up and a list entry down: a path is built from the file
    // alone and so needs the way up, while the searches start from a folder and need the way down.
    small_tree() {
        root.id = -1;
        task->name = "Task";
        task->id = 10;
        task->parent = &root;
        root.folders.push_back(task);
        sub->name = "Sub";
        sub->id = 11;
        sub->parent = task;
        task->folders.push_back(sub);
        file->name = "f.txt";
        file->id = 12;
        file->parent = sub;
        sub->files.push_back(file);
        top_file->name = "g.txt";
        top_file->id = 13;
        top_file->parent = task;
        task->files.push_back(top_file);
    }
};

// The number is how many leading names to drop. The chain is "", Task, Sub, f.txt: with 0 the
// root's empty name gives the double slash, with 2 the path starts at Sub, and 9 is more than the
// four names there are, which gives an empty path.
TEST(FoldersmanipTest, Paths) {
    small_tree t;
    EXPECT_EQ(foldersmanip::get_path(t.file, 2), "/Sub/f.txt");
    EXPECT_EQ(foldersmanip::get_path(t.file, 0), "//Task/Sub/f.txt");
    EXPECT_EQ(foldersmanip::get_path(t.file, 9), "");
}

TEST(FoldersmanipTest, Searches) {
    small_tree t;
    // Searching by id looks at the starting folder too, even without going deeper.
    EXPECT_EQ(foldersmanip::get_folder_by_id(t.task, 10, false), t.task);
    // Sub is two levels below the root, so it is out of reach unless the last argument asks for
    // the whole tree.
    EXPECT_EQ(foldersmanip::get_folder_by_id(&t.root, 11, false), nullptr);
    EXPECT_EQ(foldersmanip::get_folder_by_id(&t.root, 11, true), t.sub);
    // Searching by name doesn't look at the starting folder: from Task itself "Self" isn't found
    // even in depth, from the root it is, as a direct child.
    t.task->name = "Self";
    EXPECT_EQ(foldersmanip::get_folder_by_name(t.task, "Self", true, false), nullptr);
    EXPECT_EQ(foldersmanip::get_folder_by_name(&t.root, "Self", false, false), t.task);
    EXPECT_EQ(foldersmanip::get_file_by_id(&t.root, 12, false), nullptr);
    EXPECT_EQ(foldersmanip::get_file_by_id(&t.root, 12, true), t.file);
    EXPECT_EQ(foldersmanip::get_file_by_name(t.task, "f.txt", true, false), t.file);
    EXPECT_EQ(foldersmanip::get_file_by_name(nullptr, "f.txt", true, false), nullptr);
    // A decomposed name is found only when node names are normalised.
    t.sub->name = "Cafe\xcc\x81";
    // The node's name is e followed by a combining accent, the name looked for has the single
    // letter é. The last argument is what makes the two compare equal.
    EXPECT_EQ(foldersmanip::get_folder_by_name(t.task, "Caf\xc3\xa9", false, true), t.sub);
    EXPECT_EQ(foldersmanip::get_folder_by_name(t.task, "Caf\xc3\xa9", false, false), nullptr);
    // Counts in depth: the root has no file of its own, and the two are in Task and in Sub.
    EXPECT_EQ(foldersmanip::count_files(&t.root), 2u);
    EXPECT_EQ(foldersmanip::count_files(nullptr), 0u);
}

TEST(FoldersmanipTest, NullRootsAreLogged) {
    // Opened before the calls, so that each lookup is seen to write a line under its own name as
    // well as to return null.
    kestro_test::log_capture log(0);
    EXPECT_EQ(foldersmanip::get_file_by_id(nullptr, 1, true), nullptr);
    EXPECT_EQ(foldersmanip::get_folder_by_id(nullptr, 1, true), nullptr);
    EXPECT_EQ(foldersmanip::get_folder_by_name(nullptr, "x", true, false), nullptr);
    const std::string text = log.text();
    for (const char* op : {"get_file_by_id", "get_folder_by_id", "get_folder_by_name"})
        EXPECT_NE(text.find(std::string("[API] foldersmanip::") + op + " : Root folder invalide"),
                  std::string::npos);
}

TEST(FoldersmanipTest, Removal) {
    small_tree t;
    // A null folder or file counts as nothing to remove and gives true, so true doesn't prove that
    // a file went away; f.txt is still in Sub below.
    EXPECT_TRUE(foldersmanip::remove_file(nullptr, t.file, true));
    EXPECT_TRUE(foldersmanip::remove_file(t.task, nullptr, true));
    EXPECT_FALSE(foldersmanip::remove_file(t.task, t.file, true));  // not its folder
    ASSERT_EQ(t.sub->files.size(), 1u);
    // With false the folder is taken out of Task's list and its parent is cleared, but it isn't
    // deleted: whoever asked now has to free it.
    EXPECT_TRUE(foldersmanip::remove_folder(t.task, t.sub, false));
    EXPECT_EQ(t.sub->parent, nullptr);
    EXPECT_EQ(t.sub->files[0], t.file);  // kept whole, now the caller's
    EXPECT_TRUE(t.task->folders.empty());
    std::unique_ptr<FolderInfo> detached(t.sub);
    // Back in Task's list, with its ownership, but its parent is still null: the removal that
    // follows has to find it through the list.
    t.task->folders.push_back(detached.release());
    // With true the folder is deleted together with what it holds, so t.sub and t.file must not be
    // used from here on.
    EXPECT_TRUE(foldersmanip::remove_folder(t.task, t.task->folders[0], true));
    // g.txt is what remains; 2 would mean that Sub was still in the tree.
    EXPECT_EQ(foldersmanip::count_files(&t.root), 1u);
}

}  // namespace
