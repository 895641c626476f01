// The names that are never synchronised, office lock files and their documents, temporary save
// files and network folders.

#include "core/seam.h"
#include "filesystem/fs_test_support.h"
#include "filesystem/local_lock_states.h"
#include "filesystem/name_filters.h"
#include "platform/drive_type.h"
#include "platform/file.h"
#include "platform/hidden_attribute.h"
#include "support/holding_program.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

namespace {

using fs_test::write_file;

// One row is one file on disk, and the flags after the name and hidden mark are the answers
// expected from the filter functions. The same name may come twice, hidden and visible, because
// the two can differ.
struct filter_case {
    const char* name;
    bool hidden;
    bool name_local;       // is_ignored_name_local, the same as is_ignored_name_both
    bool path_self;        // is_ignored_path_local_self, hidden lock files spared
    bool path_self_strict; // is_ignored_path_local_self, hidden lock files ignored too
    bool path_remote;      // is_ignored_path_remote
    bool lock_file;        // is_office_lock_file
};

// Compare neighbouring rows to read the rules. A lock file is ignored by name whether hidden or
// not, but by path only when hidden and strict, so "~$report.docx" gives false then true when
// hidden and false twice when visible. "Thumbs.db" is matched with its exact case, while
// "plan.DWL" still counts as a lock file. "drawing~.dwg" is ignored by path though not by name,
// and "note\r" is the one row where the remote answer differs from the strict local one.
const filter_case filter_table[] = {
    {"report.docx", false, false, false, false, false, false},
    {"~$report.docx", true, true, false, true, true, true},
    {"~$report.docx", false, true, false, false, false, true},
    {"~$report.xls", true, false, true, true, true, false},
    {"~$report.xls", false, false, false, false, false, false},
    {".~lock.Budget.ods#", true, true, false, true, true, true},
    {".~lock.Budget.ODS#", false, true, false, false, false, true},
    {".~lock.notes.odt", false, false, false, false, false, false},
    {"~$slides.pptx", false, true, false, false, false, true},
    {"~$book.xlsm", false, true, false, false, false, true},
    {"base.laccdb", true, true, false, true, true, true},
    {"old.ldb", false, true, false, false, false, true},
    {"plan.dwl", false, true, false, false, false, true},
    {"plan.dwl2", false, true, false, false, false, true},
    {"plan.DWL", false, true, false, false, false, true},
    {"Thumbs.db", false, true, true, true, true, false},
    {"thumbs.db", false, false, false, false, false, false},
    {"desktop.ini", false, true, true, true, true, false},
    {".DS_Store", false, true, true, true, true, false},
    {".kvd_cache", false, true, true, true, true, false},
    {"folder.kvd_cache", false, true, true, true, true, false},
    {"part.idlk", false, true, true, true, true, false},
    {"drawing~.dwg", false, false, true, true, true, false},
    {"drawing.dwg", false, false, false, false, false, false},
    {"note\r", false, true, true, true, false, false},
    {"a\\b.txt", false, true, true, true, true, false},
    {".bashrc", false, false, false, false, false, false},
    {"secret.txt", true, false, true, true, true, false},
};

// The overrides cleared in TearDown live outside the fixture object, so a new test that sets
// another kind of override has to reset it here too.
class NameFilters : public ::testing::Test {
protected:
    void SetUp() override { dir = kestro_test::make_temp_dir("filters"); }
    // TearDown also runs after a failed ASSERT has left the test body early, so a test may install
    // an override without guarding its own exit.
    void TearDown() override {
        plat::clear_drive_type_overrides();
        plat::file_faults::clear();
        seam<local_lock_states>::clear();
    }
    std::string dir;
};

TEST_F(NameFilters, TheFilterTable) {
    int n = 0;
    for (const auto& c : filter_table) {
        // Each row gets its own numbered folder, so a name that comes twice starts as a new file
        // without the hidden mark of the earlier row. The post-increment is why the mkdir below
        // uses n - 1.
        const std::string path = dir + "/" + std::to_string(n++) + "/" + c.name;
        ::mkdir((dir + "/" + std::to_string(n - 1)).c_str(), 0755);
        write_file(path);
        // An assertion rather than an expectation: if the mark did not take, the answers for a
        // hidden row would mean nothing.
        if (c.hidden) {
            ASSERT_TRUE(plat::set_hidden_attribute(path, true));
        }
        SCOPED_TRACE(std::string(c.name) + (c.hidden ? " (hidden)" : ""));
        EXPECT_EQ(is_ignored_name_local(path), c.name_local);
        EXPECT_EQ(is_ignored_name_both(path), c.name_local);
        // The name rule for the remote side rejects none of these rows, not even "Thumbs.db",
        // which the local rule ignores. The remote path rule further down does reject it.
        EXPECT_FALSE(is_ignored_name_remote(path));
        EXPECT_EQ(is_ignored_path_local_self(path, false), c.path_self);
        EXPECT_EQ(is_ignored_path_both(path, path, false), c.path_self);
        EXPECT_EQ(is_ignored_path_local_self(path, true), c.path_self_strict);
        EXPECT_EQ(is_ignored_path_remote(path), c.path_remote);
        EXPECT_EQ(is_office_lock_file(path), c.lock_file);
        // With both sides switched off the answer is false even for rows that each side would
        // ignore by itself.
        EXPECT_FALSE(is_ignored_path(path, path, false, false, false)) << "neither side";
    }
}

// The chain is dir, Sync, private, a.txt. The hidden mark is put on one folder at a time, and the
// root argument decides how far up the search for it goes.
TEST_F(NameFilters, AHiddenParentBelowTheRootHidesWhatItHolds) {
    ::mkdir((dir + "/Sync").c_str(), 0755);
    ::mkdir((dir + "/Sync/private").c_str(), 0755);
    const std::string file = dir + "/Sync/private/a.txt";
    write_file(file);
    ASSERT_TRUE(plat::set_hidden_attribute(dir + "/Sync/private", true));
    EXPECT_TRUE(is_ignored_path_local(file, dir + "/Sync", false));
    EXPECT_FALSE(is_ignored_path_local_self(file, false)) << "with itself as root only the file is looked at";

    // The mark moves from private to dir, which lies above the root Sync. It must be taken off
    // private first, or the next expectation would still see a hidden parent below the root.
    ASSERT_TRUE(plat::set_hidden_attribute(dir + "/Sync/private", false));
    ASSERT_TRUE(plat::set_hidden_attribute(dir, true));
    EXPECT_FALSE(is_ignored_path_local(file, dir + "/Sync", false)) << "a hidden folder above the root does not count";
    EXPECT_TRUE(is_ignored_path_local(file, "", false)) << "with no root the whole chain counts";
}

TEST_F(NameFilters, TemporarySaveFiles) {
    // Two shapes count: exactly eight upper-case hexadecimal digits with no extension, and a
    // leading "~" with a final ".tmp" in either case. Seven digits, nine digits, a "G" or
    // lower-case letters break the first shape, while ".tmpx" or a missing "~" breaks the second.
    const std::map<std::string, bool> names = {
        {"0A1B2C3D", true},      {"0a1b2c3d", false},      {"0A1B2C3D.tmp", false},
        {"~WRL0001.tmp", true},  {"~WRL0001.TMP", true},   {"WRL0001.tmp", false},
        {"0A1B2C3", false},      {"0A1B2C3DE", false},     {"~x.tmpx", false},
        {"0A1B2C3G", false},
    };
    for (const auto& n : names) {
        write_file(dir + "/" + n.first);
        EXPECT_EQ(is_temporary_save_file(dir + "/" + n.first), n.second) << n.first;
    }
    ::mkdir((dir + "/DEADBEEF").c_str(), 0755);
    // DEADBEEF fits the eight-digit shape, so it is the folder on disk that turns the answer to
    // false. CAFEBABE below shows that a missing entry does not.
    EXPECT_FALSE(is_temporary_save_file(dir + "/DEADBEEF")) << "a folder never is one";
    EXPECT_TRUE(is_temporary_save_file(dir + "/CAFEBABE")) << "a name alone, nothing on disk";
    EXPECT_FALSE(is_temporary_save_file(dir + "/0A1B2C3D\n")) << "eight digits must be the whole name";
}

TEST_F(NameFilters, NetworkFolders) {
    fs_test::log_capture log;
    logger::instance()->set_level(loglevel::debug);
    EXPECT_TRUE(is_network_folder("//server/share/docs"));
    EXPECT_TRUE(is_network_folder("\\\\server\\share"));
    EXPECT_FALSE(is_network_folder(dir));
    // The override is set on mnt and the question asked about mnt/team, so the kind of drive has
    // to carry over to paths below it. Neither folder is created.
    plat::set_drive_type_override(dir + "/mnt", plat::drive_kind::remote);
    EXPECT_TRUE(is_network_folder(dir + "/mnt/team")) << "a folder on a network file system";
    const std::string text = log.text();
    EXPECT_NE(text.find("[SF] L'utilisateur tente de synchroniser un dossier reseau"), std::string::npos) << text;
    EXPECT_NE(text.find("[SF] L'utilisateur tente de synchroniser un lecteur reseau"), std::string::npos);
}

struct document_case {
    const char* lock;
    std::vector<const char*> files;  // beside the lock file
    // A bare name, which the test joins to the case's folder before comparing.
    const char* document;            // expected; "" when none
};

TEST_F(NameFilters, TheDocumentOfALockFile) {
    // Office writes "~$" over the first two characters of a longer name, so "~$port.docx" may
    // belong to Report.docx or Export.docx. One match is taken, two give no document, and an exact
    // port.docx wins over Report.docx. For the drawing locks the extension decides: with the same
    // two files present, "plan.dwl2" leads to plan.bak and "plan.dwl" to plan.dwg.
    const document_case cases[] = {
        {".~lock.Budget.ods#", {"Budget.ods", "Other.ods"}, "Budget.ods"},
        {".~lock.Budget.ODS#", {"Budget.ODS", "Budget.ods"}, ""},
        {"~$port.docx", {"Report.docx", "notes.txt"}, "Report.docx"},
        {"~$port.docx", {"Report.docx", "port.docx"}, "port.docx"},
        {"~$port.docx", {"Report.docx", "Export.docx"}, ""},
        {"~$port.docx", {}, ""},
        {"plan.dwl2", {"plan.bak", "plan.dwg"}, "plan.bak"},
        {"plan.dwl", {"plan.bak", "plan.dwg"}, "plan.dwg"},
        {"base.laccdb", {"base.accdb"}, "base.accdb"},
        {"old.ldb", {"old.mdb"}, "old.mdb"},
        {".~lock.talk.fodp#", {"talk.fodp"}, "talk.fodp"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = dir + "/" + std::to_string(n++);
        ::mkdir(folder.c_str(), 0755);
        write_file(folder + "/" + c.lock);
        for (const char* f : c.files) write_file(folder + "/" + f);
        SCOPED_TRACE(c.lock);
        // The filler text shows that the call really writes the out path: a case without a
        // document must end with an empty string, not with the old value.
        std::string document = "untouched";
        // The return value says whether the name is a lock file, not whether a document was found,
        // so it is true for the cases that expect "" as well.
        EXPECT_TRUE(find_document_of_lock_file(folder + "/" + c.lock, document, false));
        EXPECT_EQ(document, std::string(c.document).empty() ? "" : folder + "/" + c.document);
    }

    std::string document = "untouched";
    EXPECT_FALSE(find_document_of_lock_file(dir + "/0/Budget.ods", document, false));
    EXPECT_FALSE(find_document_of_lock_file(dir + "/~$report.xls", document, false));
    EXPECT_EQ(document, "untouched") << "not a lock file: the out path is left alone";
    EXPECT_TRUE(find_document_of_lock_file(dir + "/gone/~$x.docx", document, true));
    EXPECT_EQ(document, "") << "a folder that cannot be listed";
    // A name without any folder part must still be recognised as a lock file. What ends up in the
    // out path is not checked here.
    EXPECT_TRUE(find_document_of_lock_file("~$x.docx", document, true));
}

// Report.docx and Export.docx both fit "~$port.docx". If the folder were counted, the two would
// tie and the answer would be empty, as in the table above.
TEST_F(NameFilters, AFolderIsNeverTheDocument) {
    write_file(dir + "/~$port.docx");
    ::mkdir((dir + "/Report.docx").c_str(), 0755);
    write_file(dir + "/Export.docx");
    std::string document;
    EXPECT_TRUE(find_document_of_lock_file(dir + "/~$port.docx", document, false));
    EXPECT_EQ(document, dir + "/Export.docx");
}

// Stands in for the lock registry: one path is locked by this user and any other path by somebody
// else, so a search that mixed up the two states would pick the wrong document.
class fixed_locks : public local_lock_states {
public:
    explicit fixed_locks(std::string mine) : locked(std::move(mine)) {}
    local_lock_state lock_state(const std::string& path) override {
        // The comparison is on the exact text, so the code under test must ask with the same
        // "folder/name" form that the test passes in.
        return path == locked ? local_lock_state::locked_by_me : local_lock_state::locked_by_other;
    }
    std::string locked;
};

// Both documents fit the lock file, so something else must break the tie. With the last argument
// false it is the lock registry, with true it is which file another program holds open.
TEST_F(NameFilters, AmongSeveralDocumentsTheOneInUse) {
    write_file(dir + "/~$port.docx");
    write_file(dir + "/Report.docx");
    write_file(dir + "/Export.docx");
    std::string document;

    seam<local_lock_states>::install(std::make_shared<fixed_locks>(dir + "/Report.docx"));
    EXPECT_TRUE(find_document_of_lock_file(dir + "/~$port.docx", document, false));
    EXPECT_EQ(document, dir + "/Report.docx") << "the one this user locked";

    {
        // The inner block bounds the life of both holding programs, so that by the checks after it
        // neither file is held any more.
        const kestro_test::holding_program exporting(dir + "/Export.docx");
        // The file must really be open in the other program before the search runs, otherwise the
        // result would depend on timing.
        ASSERT_TRUE(exporting.ready());
        EXPECT_TRUE(find_document_of_lock_file(dir + "/~$port.docx", document, true));
        EXPECT_EQ(document, dir + "/Export.docx") << "the one another program holds open";

        const kestro_test::holding_program reporting(dir + "/Report.docx");
        ASSERT_TRUE(reporting.ready());
        EXPECT_TRUE(find_document_of_lock_file(dir + "/~$port.docx", document, true));
        EXPECT_EQ(document, "") << "both held: none";
    }
    // The registry double is still installed and still reports Report.docx as locked by this user.
    // The empty answer therefore shows that this mode does not fall back on it.
    EXPECT_TRUE(find_document_of_lock_file(dir + "/~$port.docx", document, true));
    EXPECT_EQ(document, "") << "neither held: none";

    seam<local_lock_states>::clear();
    EXPECT_TRUE(find_document_of_lock_file(dir + "/~$port.docx", document, false));
    EXPECT_EQ(document, "") << "without the lock registry nothing counts as locked";
}

}  // namespace
