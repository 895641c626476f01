// Changes made on either side, or on both, while the client was off, for each direction a task
// can have: a two-way task ends with both sides in step, a task that only sends never lets the
// platform change its folder, a task that only receives never changes the platform. Whatever a
// side loses stays in the recycle bin or in the platform's history.

#include "startup_support.h"

#include <QDirIterator>

#include <set>

namespace enginetest {
namespace {

// A null pointer, so it has to be tested for before an expected value is turned into a string.
const char* const absent = nullptr;
// Compared by its text, so no file in these tests may have a lone question mark as its content.
const char* const any = "?";

// Where a path ends, one column per direction in the order of SyncMode: only from the server,
// only from the client, both ways. Contents are the texts written; `any` is present with any
// content, `absent` missing.
struct path_case {
    const char* path;
    // Indexed directly with the SyncMode value, here and for the platform's side, so the columns
    // must follow the numbers of that enum.
    const char* local[3];
    const char* remote[3];
};

// Every file both sides hold before the client stops: its content is its name.
const char* const seeded_files[] = {
    "l_change.txt",        "l_delete.txt",        "l_rename.txt", "l_move.txt",   "r_change.txt",
    "r_delete.txt",        "r_rename.txt",        "r_move.txt",   "b_change.txt", "b_delete.txt",
    "lchange_rdelete.txt", "ldelete_rchange.txt", "dir/keep.txt", "lf_del/a.txt", "rf_del/a.txt",
    "lf_ren/a.txt",        "rf_ren/a.txt",        "lf_mov/a.txt", "rf_mov/a.txt"};

// clang-format off
const path_case cases[] = {
    // path, then {local side}, then {remote side}, each {only from server, only from client, both ways}
    {"l_add.txt",           {absent, "local new", "local new"},               {absent, "local new", "local new"}},
    {"l_change.txt",        {"l_change.txt", "local v2", "local v2"},         {"l_change.txt", "local v2", "local v2"}},
    {"l_delete.txt",        {"l_delete.txt", absent, absent},                 {"l_delete.txt", "l_delete.txt", absent}},
    {"l_rename.txt",        {"l_rename.txt", absent, absent},                 {"l_rename.txt", "l_rename.txt", absent}},
    {"l_renamed.txt",       {absent, "l_rename.txt", "l_rename.txt"},         {absent, "l_rename.txt", "l_rename.txt"}},
    {"l_move.txt",          {"l_move.txt", absent, absent},                   {"l_move.txt", "l_move.txt", absent}},
    {"dir/l_move.txt",      {absent, "l_move.txt", "l_move.txt"},             {absent, "l_move.txt", "l_move.txt"}},
    {"r_add.txt",           {"remote new", absent, "remote new"},             {"remote new", "remote new", "remote new"}},
    {"r_change.txt",        {"remote v2", "r_change.txt", "remote v2"},       {"remote v2", "r_change.txt", "remote v2"}},
    {"r_delete.txt",        {absent, "r_delete.txt", absent},                 {absent, "r_delete.txt", absent}},
    {"r_rename.txt",        {absent, "r_rename.txt", absent},                 {absent, "r_rename.txt", absent}},
    {"r_renamed.txt",       {"r_rename.txt", absent, "r_rename.txt"},         {"r_rename.txt", "r_rename.txt", "r_rename.txt"}},
    {"r_move.txt",          {absent, "r_move.txt", absent},                   {absent, "r_move.txt", absent}},
    {"dir/r_move.txt",      {"r_move.txt", absent, "r_move.txt"},             {"r_move.txt", "r_move.txt", "r_move.txt"}},
    {"b_add.txt",           {"both remote", "both local", any},               {"both remote", "both local", any}},
    {"b_change.txt",        {"both remote v2", "both local v2", any},         {"both remote v2", "both local v2", any}},
    {"b_delete.txt",        {absent, absent, absent},                         {absent, absent, absent}},
    {"lchange_rdelete.txt", {absent, "changed here", any},                    {absent, "changed here", any}},
    {"ldelete_rchange.txt", {"changed there", absent, any},                   {"changed there", "changed there", any}},
    {"dir/keep.txt",        {"dir/keep.txt", "dir/keep.txt", "dir/keep.txt"}, {"dir/keep.txt", "dir/keep.txt", "dir/keep.txt"}},
    {"lf_add/x.txt",        {absent, "lf_add/x.txt", "lf_add/x.txt"},         {absent, "lf_add/x.txt", "lf_add/x.txt"}},
    {"lf_del/a.txt",        {"lf_del/a.txt", absent, absent},                 {"lf_del/a.txt", "lf_del/a.txt", absent}},
    {"lf_ren/a.txt",        {"lf_ren/a.txt", absent, absent},                 {"lf_ren/a.txt", "lf_ren/a.txt", absent}},
    {"lf_renamed/a.txt",    {absent, "lf_ren/a.txt", "lf_ren/a.txt"},         {absent, "lf_ren/a.txt", "lf_ren/a.txt"}},
    {"rf_add/y.txt",        {"rf_add/y.txt", absent, "rf_add/y.txt"},         {"rf_add/y.txt", "rf_add/y.txt", "rf_add/y.txt"}},
    {"rf_del/a.txt",        {absent, "rf_del/a.txt", absent},                 {absent, "rf_del/a.txt", absent}},
    {"rf_del/l_new.txt",    {absent, "new in rf_del", "new in rf_del"},       {absent, "new in rf_del", "new in rf_del"}},
    {"rf_ren/a.txt",        {absent, "rf_ren/a.txt", absent},                 {absent, "rf_ren/a.txt", absent}},
    {"rf_renamed/a.txt",    {"rf_ren/a.txt", absent, "rf_ren/a.txt"},         {"rf_ren/a.txt", "rf_ren/a.txt", "rf_ren/a.txt"}},
    {"lf_mov/a.txt",        {"lf_mov/a.txt", absent, absent},                 {"lf_mov/a.txt", "lf_mov/a.txt", absent}},
    {"dir/lf_mov/a.txt",    {absent, "lf_mov/a.txt", "lf_mov/a.txt"},         {absent, "lf_mov/a.txt", "lf_mov/a.txt"}},
    {"rf_mov/a.txt",        {absent, "rf_mov/a.txt", absent},                 {absent, "rf_mov/a.txt", absent}},
    {"dir/rf_mov/a.txt",    {"rf_mov/a.txt", absent, "rf_mov/a.txt"},         {"rf_mov/a.txt", "rf_mov/a.txt", "rf_mov/a.txt"}},
};
// clang-format on

// Contents written on one side while the client was off that the other side's change must not
// destroy: each ends in a file of either side or in the recycle bin.
const char* const kept_contents[] = {"local new",      "local v2",     "both local",   "both local v2",
                                     "changed here",   "remote new",   "remote v2",    "both remote",
                                     "both remote v2", "changed there", "new in rf_del"};

// Runs one scenario for each direction: both sides start equal, the client stops, both sides
// change, the client starts again, and the result is compared with the table. The names tell who
// makes the change: l_ the user, r_ the platform, b_ both, with lf_ and rf_ for whole folders.
class DirectionTable : public StartupTest {
protected:
    void run(SyncMode mode);

    // Builds the same tree on both sides before the task exists, and fills the ids that the later
    // platform changes look up. Each file holds its own relative path, so after a rename or a move
    // its content still tells where it came from.
    void seed() {
        // The empty name stands for the task's top folder, which lets files without a folder go
        // through the same lookup as the others.
        std::map<std::string, std::int64_t> folders{{"", top}};
        for (const char* name : {"dir", "lf_del", "rf_del", "lf_ren", "rf_ren", "lf_mov", "rf_mov"})
            folders[name] = make_folder(top, name);
        for (const char* path : seeded_files) {
            const std::string relative = path;
            // Splits at the first slash: "dir/keep.txt" gives the folder "dir" and the name
            // "keep.txt", while "l_add.txt" would give the empty folder and the whole name. Only
            // one level of folders is handled, and a folder missing from the list above makes the
            // lookup throw.
            const auto slash = relative.find('/');
            const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
            const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
            ids[relative] = remote_file(name, relative, folders.at(folder));
            local_file(relative, relative);
        }
        // Folders are kept under their name with a slash at the end, so "dir/" is the key of the
        // folder. The top folder is left out, its name being empty.
        for (const auto& [name, id] : folders)
            if (!name.empty()) ids[name + "/"] = id;
    }

    // The user's half of the changes, made while the engine is stopped, so it can learn of them
    // only by comparing at its next start. Needs the tree from the seeding.
    void change_locally() {
        local_file("l_add.txt", "local new");
        local_file("l_change.txt", "local v2");
        remove_local("l_delete.txt");
        rename_local("l_rename.txt", "l_renamed.txt");
        rename_local("l_move.txt", "dir/l_move.txt");
        local_file("b_add.txt", "both local");
        local_file("b_change.txt", "both local v2");
        remove_local("b_delete.txt");
        // This file and the next cross with the platform's changes: one is edited here and deleted
        // there, the other deleted here and edited there.
        local_file("lchange_rdelete.txt", "changed here");
        remove_local("ldelete_rchange.txt");
        local_file("lf_add/x.txt", "lf_add/x.txt");
        // The platform deletes this folder in the meantime. The new file must survive that in a
        // two-way task, although a.txt beside it goes.
        local_file("rf_del/l_new.txt", "new in rf_del");
        ASSERT_TRUE(QDir(QString::fromStdString(task_root + "/lf_del")).removeRecursively());
        rename_local("lf_ren", "lf_renamed");
        rename_local("lf_mov", "dir/lf_mov");
    }

    // The platform's half of the changes. It works by id, so the seeding must have filled the map.
    // The rows of the table for names with l_ or lf_ expect the platform to be as seeded until the
    // client sends something.
    void change_remotely() {
        remote_file("r_add.txt", "remote new", top);
        new_version("r_change.txt", "remote v2");
        ASSERT_EQ(client.delete_file(ids.at("r_delete.txt"), nullptr), delete_file_result::Ok);
        // A rename and a move both keep the file's id and change one property each, so the client
        // meets a known file under another name or parent rather than a deletion and a creation.
        as_alice("PUT", "api/file/" + std::to_string(ids.at("r_rename.txt")), R"({"name":"r_renamed.txt"})");
        as_alice("PUT", "api/file/" + std::to_string(ids.at("r_move.txt")),
                 "{\"parent_id\":" + std::to_string(ids.at("dir/")) + "}");
        remote_file("b_add.txt", "both remote", top);
        new_version("b_change.txt", "both remote v2");
        ASSERT_EQ(client.delete_file(ids.at("b_delete.txt"), nullptr), delete_file_result::Ok);
        ASSERT_EQ(client.delete_file(ids.at("lchange_rdelete.txt"), nullptr), delete_file_result::Ok);
        new_version("ldelete_rchange.txt", "changed there");
        // The folder is made first because its id is the parent of the file. The content is again
        // the path, as the table expects.
        remote_file("y.txt", "rf_add/y.txt", make_folder(top, "rf_add"));
        // Takes a.txt in it along, without a deletion of its own.
        ASSERT_EQ(client.delete_folder(ids.at("rf_del/")), API_OK);
        ASSERT_EQ(client.rename_folder(ids.at("rf_ren/"), "rf_renamed").second, API_OK);
        ASSERT_EQ(client.move_folder(ids.at("rf_mov/"), ids.at("dir/")).second, API_OK);
    }

    void remove_local(const std::string& relative) {
        ASSERT_TRUE(QFile::remove(QString::fromStdString(task_root + "/" + relative))) << relative;
    }
    void rename_local(const std::string& from, const std::string& to) {
        ASSERT_TRUE(QDir().rename(QString::fromStdString(task_root + "/" + from),
                                  QString::fromStdString(task_root + "/" + to)))
            << from;
    }
    // Uploads onto the id the file already has, so the platform gets a new version of the same
    // file and not a second file. The content goes through a temporary file outside the task's
    // folder, so the user's side stays untouched.
    void new_version(const std::string& relative, const std::string& content) {
        const std::string source = kestro_test::make_temp_dir("version") + "/" + relative;
        kestro_test::write_file(source, content);
        ASSERT_TRUE(client.upload_file_content(source, ids.at(relative))) << relative;
    }
    // Sends the request straight to the emulator instead of through the client object used for the
    // other changes.
    void as_alice(const std::string& method, const std::string& path, const std::string& body) {
        api_test::control_json(*emulator, method, "as/alice/" + path, body);
    }

    // Digests of every file in the recycle bin.
    static std::set<std::string> trashed() {
        // Digests and not names are collected, since a file in the bin need not keep its name.
        // Being a set, it holds equal contents once.
        std::set<std::string> digests;
        // Hidden files have to be asked for explicitly, and subfolders are searched because a
        // folder thrown away whole keeps its files inside it. Without a bin the result is simply
        // empty.
        QDirIterator it(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files", QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) digests.insert(md5_of_file(it.next().toStdString()));
        return digests;
    }

    // Platform ids by relative path as seeded. The keys are not updated by later renames or moves,
    // so changes go on using the old path.
    std::map<std::string, std::int64_t> ids;
};

// Checks one path on one side against its cell of the table: missing, present with whatever
// content, or present with exactly this text.
void expect_side(const char* side, const std::map<std::string, std::string>& state, const std::string& path,
                 const char* expected) {
    // Names the side and the path in each failure below, which would otherwise show only counts or
    // digests.
    SCOPED_TRACE(std::string(side) + " " + path);
    // Must come first: building a string from a null pointer is undefined.
    if (!expected) {
        EXPECT_EQ(state.count(path), 0u);
    } else if (std::string(expected) == any) {
        EXPECT_EQ(state.count(path), 1u);
    } else {
        // Stops here when the path is missing, because the lookup on the next line would throw. It
        // leaves only this function, so the remaining rows are still checked.
        ASSERT_EQ(state.count(path), 1u);
        EXPECT_EQ(state.at(path), md5_text(expected));
    }
}

// The order matters: the first synchronisation must be complete before the engine stops, or the
// changes made afterwards would mix with files still on their way.
void DirectionTable::run(SyncMode mode) {
    seed();
    add_task(mode);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    // Equal sides here mean that every difference found at the next start comes from the two sets
    // of changes.
    ASSERT_EQ(local_state(), remote_state());
    stop_engine();

    change_locally();
    change_remotely();
    // Taken after the changes and before the start, so these are the trees exactly as the client
    // finds them.
    const auto local_before = local_state();
    const auto remote_before = remote_state();

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto local = local_state();
    const auto remote = remote_state();
    for (const path_case& c : cases) {
        // For TwoWays this reads the third column: l_delete.txt must be gone on both sides, while
        // OneWayFromClient, the second, expects it gone here and still on the platform.
        expect_side("local", local, c.path, c.local[mode]);
        expect_side("remote", remote, c.path, c.remote[mode]);
    }
    // The side a direction never changes ends as the user left it.
    if (mode == TwoWays) {
        // Adds what the table leaves open: where a row accepts any content, as for b_change.txt,
        // both sides must still hold the same one, and neither may have extra paths.
        EXPECT_EQ(local, remote);
    } else if (mode == OneWayFromClient) {
        // Compares the whole tree, so a conflict copy or any other path absent from the table
        // fails too.
        EXPECT_EQ(local, local_before);
    } else {
        EXPECT_EQ(remote, remote_before);
    }

    // Gathers every content that can still be found after the run. Older versions on the platform
    // are not among them, so a text that survives only there counts as missing.
    std::set<std::string> everywhere = trashed();
    for (const auto& [path, md5] : local) everywhere.insert(md5);
    for (const auto& [path, md5] : remote) everywhere.insert(md5);
    for (const char* content : kept_contents) {
        // A side that never receives may miss what only the other side wrote.
        const bool remote_only = std::string(content).find("remote") != std::string::npos ||
                                 std::string(content) == "changed there";
        // The texts of the platform's side contain the word "remote", except "changed there",
        // which is named separately. In the other two directions the whole list is checked, so for
        // a task that only receives, "local v2" has to turn up in the bin once l_change.txt is put
        // back.
        if (mode == OneWayFromClient && remote_only) continue;
        EXPECT_EQ(everywhere.count(md5_text(content)), 1u) << content;
    }
}

// Each direction is a test of its own, so it starts from a fresh fixture and a failure names the
// direction.
TEST_P(DirectionTable, OnlyFromServer) { run(OneWayFromServer); }
TEST_P(DirectionTable, OnlyFromClient) { run(OneWayFromClient); }
TEST_P(DirectionTable, BothWays) { run(TwoWays); }

INSTANTIATE_TEST_SUITE_P(Emulator, DirectionTable, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
