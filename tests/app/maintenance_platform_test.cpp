// The platform maintenance routines ("conflict", "junkfiles", "dltoroot") run as the program
// runs them, against the emulator: command line, checks, listing, findings and deletions.

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "app/conflictdeleter.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "maintenance_support.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using api_test::has_line;

const std::string footer = "[Ini] Fin d'exécution de la routine.";
const std::string invalid_args = "[Ini] Un ou plusieurs arguments sont incorrects.";

// Runs the routines against the emulator with the login settings a real start would read. The
// tests therefore judge a run from two sides: the lines it logged and the requests the emulator
// received.
class MaintenanceRoutineTest : public api_test::CallTest {
protected:
    void SetUp() override {
        api_test::CallTest::SetUp();
        translations::instance()->load();
        configurationmanager* holder = configurationmanager::instance();
        // The settings point at the emulator's port and carry the token of the signed-in test
        // client. They are saved before any routine runs, since the routines get no connection
        // details from the command line.
        holder->set_login_settings("127.0.0.1", emulator->port(), GetParam(), "", "alice", client.get_token(), "",
                                   true, "", proxyconfig(), false, true);
        holder->save();
    }
    // The shared API client is dropped after each test, so that no connection or mode from one
    // test is carried into the next.
    void TearDown() override { apimanager::destroy_instance(); }

    // Creates the file, then uploads each content in turn, so {"old", "new"} ends with "new" as
    // the current content and "old" as an earlier version. The name is pasted into the JSON
    // unescaped and must not contain quotes or backslashes.
    std::int64_t make_file(std::int64_t parent, const std::string& name, const std::vector<std::string>& contents) {
        const auto made = emulator->as_user("alice", "POST", "/api/file",
                                            R"({"name":")" + name + R"(","parent_id":)" + std::to_string(parent) + "}");
        const std::int64_t id =
            QJsonDocument::fromJson(QByteArray::fromStdString(made.body)).object().value("id").toVariant().toLongLong();
        // A reply without an id converts to 0. The helper returns a value, so it can only use
        // EXPECT: the test goes on after a failure, and the reply body is printed to explain it.
        EXPECT_NE(id, 0) << made.body;
        for (const std::string& content : contents)
            EXPECT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(id) + "/upload", content).status,
                      200);
        return id;
    }

    // The requests of the run with that method whose target starts with the prefix.
    std::vector<std::string> targets(const std::string& method, const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == method && request.target.rfind(prefix, 0) == 0) found.push_back(request.target);
        // Sorting makes the result independent of the order in which the requests were sent; a
        // caller that compares whole lists has to sort its own list too.
        std::sort(found.begin(), found.end());
        return found;
    }

    apptest::no_closing_wait quick;
};

// There is a single parameter value, so each TEST_P runs once; the fixture hands that value to the
// login settings.
INSTANTIATE_TEST_SUITE_P(Http, MaintenanceRoutineTest, ::testing::Values(false), api_test::scheme_name);

std::string listing_line(std::int64_t id) {
    return "[Ini] foid=" + std::to_string(id) + " Récupération du listing du dossier distant...";
}

// The optional "fix" has to come before the optional folder id. An id followed by "fix" is
// refused, as is "Fix" with a capital, and a refused line must neither list nor delete.
TEST_P(MaintenanceRoutineTest, CommandLineGrammarChoosesFolderAndFix) {
    const std::int64_t folder = make_folder(root, "Grammar");
    make_file(folder, "Thumbs.db", {"junk"});
    const std::string id = std::to_string(folder);
    struct row {
        std::vector<std::string> words;
        bool valid;
        std::int64_t listed;  // 0: the account's first root
        bool deletes;
    };
    // Leading digits are enough for an id, so 12abc is read as 12, whereas "abc" has none and is
    // refused. A missing id and "0" both select the root. The twenty-digit number does not fit in
    // 64 bits and is refused rather than cut.
    const std::vector<row> rows = {
        {{"junkfiles"}, true, 0, false},
        {{"junkfiles", "0"}, true, 0, false},
        {{"junkfiles", id}, true, folder, false},
        {{"junkfiles", id + "abc"}, true, folder, false},
        {{"junkfiles", "abc"}, false, 0, false},
        {{"junkfiles", id, "fix"}, false, 0, false},
        {{"junkfiles", "fix", "abc"}, false, 0, false},
        {{"junkfiles", "Fix"}, false, 0, false},
        {{"junkfiles", "99999999999999999999"}, false, 0, false},
        {{"junkfiles", "fix", id}, true, folder, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words.size() > 1 ? r.words[1] : "(no word)");
        // The record is emptied for each row, so the DELETE count below belongs to this run alone.
        api_test::clear_requests(*emulator);
        const apptest::maintenance_run run = apptest::run_words(r.words);
        EXPECT_FALSE(run.start_goes_on);
        EXPECT_TRUE(has_line(run.log, "INFO",
                             "[Ini] Lancement de la routine de suppression des fichiers/dossiers inutiles..."));
        // Compares in both directions: an invalid row must log the error, and a valid one must
        // not.
        EXPECT_EQ(has_line(run.log, "ERROR", invalid_args), !r.valid) << run.log;
        if (r.valid) {
            EXPECT_TRUE(has_line(run.log, "INFO", listing_line(r.listed ? r.listed : root))) << run.log;
        }
        // The folder holds one junk file, so one deletion is expected with "fix". The other rows
        // that list this folder see the same file and must leave it in place.
        EXPECT_EQ(targets("DELETE", "/api/file/").size(), r.deletes ? 1u : 0u);
        EXPECT_TRUE(has_line(run.log, "INFO", footer)) << run.log;
    }
}

// With the program name the line has five words, more than the routines accept. The start still
// ends, but there is no launch line, no footer and no request.
TEST_P(MaintenanceRoutineTest, FiveWordsDoNothingAtAll) {
    const apptest::maintenance_run run = apptest::run_words({"conflict", "fix", "1", "2"});
    EXPECT_FALSE(run.start_goes_on);
    EXPECT_EQ(run.log.find("[Ini]"), std::string::npos) << run.log;
    EXPECT_TRUE(api_test::requests(*emulator).empty());
}

TEST_P(MaintenanceRoutineTest, FolderIdsBeyond32BitsAreKept) {
    // 4294967400 is 2 to the power of 32 plus 104, so an id cut to 32 bits anywhere on the way
    // would become 104 and select a different folder.
    api_test::set_settings(*emulator, R"({"next_id":4294967400})");
    const std::int64_t folder = make_folder(root, "Wide");
    ASSERT_GT(folder, 4294967296LL);
    make_file(folder, ".DS_Store", {"junk"});
    const apptest::maintenance_run run = apptest::run_words({"junkfiles", std::to_string(folder)});
    EXPECT_TRUE(has_line(run.log, "INFO", listing_line(folder))) << run.log;
    // The listing line shows only that the id was parsed whole; finding the file shows that the
    // same id also reached the server.
    EXPECT_TRUE(has_line(run.log, "DEBUG", "[Ini] fina=\".DS_Store\" Fichier indésirable détecté")) << run.log;
}

// Three runs are stopped at successively later points: before any login because of the client's
// state, at the account check, and at the folder listing.
TEST_P(MaintenanceRoutineTest, RefusalsEndWithOneLineAndTheFooter) {
    const std::int64_t folder = make_folder(root, "Refused");
    {
        apimanager::instance()->set_disconnect_mode();
        const apptest::maintenance_run run = apptest::run_words({"conflict"});
        EXPECT_TRUE(has_line(run.log, "ERROR",
                             "[Ini] La configuration n'est pas dans un état satisfaisant pour lancer la routine."))
            << run.log;
        EXPECT_TRUE(has_line(run.log, "INFO", footer));
        // The disconnect mode belongs to the shared client, which has to go, or the two cases
        // below would stop at the same first check.
        apimanager::destroy_instance();
    }
    {
        answer_once("/api/account", R"("status":503)");
        api_test::clear_requests(*emulator);
        const apptest::maintenance_run run = apptest::run_words({"conflict", std::to_string(folder)});
        EXPECT_TRUE(has_line(run.log, "WARN", "[Ini] Le login et/ou le mot de passe fournis sont invalides.")) << run.log;
        // The record was cleared just before the run, so an empty result means that the failed
        // account check kept the routine from asking for the folder.
        EXPECT_TRUE(targets("GET", "/api/folder").empty());
        EXPECT_TRUE(has_line(run.log, "INFO", footer));
    }
    {
        answer_once("/api/folder/" + std::to_string(folder), R"("status":403)");
        const apptest::maintenance_run run = apptest::run_words({"dltoroot", std::to_string(folder)});
        EXPECT_TRUE(has_line(run.log, "ERROR",
                             "[Ini] foid=" + std::to_string(folder) +
                                 " Impossible de récupérer le listing du répertoire : Permission refusée."))
            << run.log;
        // This is the closing count of "dltoroot". Its absence shows that a refused listing is not
        // reported as a folder without duplicates.
        EXPECT_EQ(run.log.find("fichier(s) identique(s)"), std::string::npos);
    }
}

// An empty result means that the name is not a conflict copy. That applies to a day or month with
// one digit, to the English "Conflict" and to a lower-case "conflit". A copy of a copy leads
// straight to "Budget.xlsx", not to the copy in between.
TEST(ConflictNames, SourceNameTakesTheFirstSuffixOut) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Budget Conflit 03.04.2024 10.22.33.xlsx", "Budget.xlsx"},
        {"Budget Conflit 03.04.2024 10.22.33 (2).xlsx", "Budget.xlsx"},
        {"Budget Conflit 03.04.2024 10.22.33 Conflit 05.04.2024 08.00.01.xlsx", "Budget.xlsx"},
        {"Notes Conflit 3.4.2024 10.22.33.txt", ""},
        {"Notes Conflict 03.04.2024 10.22.33.txt", ""},
        {"Notes conflit 03.04.2024 10.22.33.txt", ""},
    };
    for (const auto& [copy, source] : rows) EXPECT_EQ(conflictdeleter::source_name(copy), source) << copy;
    // The pattern also accepts a name without an extension and a copy number of more than one
    // digit.
    EXPECT_TRUE(contains_match("a Conflit 01.02.2024 03.04.05 (12)", CONFLICT_PATTERN));
}

// A conflict copy is false when its content exists elsewhere: in any version of the source file,
// as for "old", or in another copy when there is no source, as for the two "Plan" files. "mine"
// and "memo" match nothing, so those copies hold unique content and must stay.
TEST_P(MaintenanceRoutineTest, FalseConflictsAreFoundAndDeletedOnlyWithFix) {
    const std::int64_t folder = make_folder(root, "Conflicts");
    const std::int64_t source = make_file(folder, "Budget.xlsx", {"old", "new"});
    const std::int64_t old_copy = make_file(folder, "Budget Conflit 03.04.2024 10.22.33.xlsx", {"old"});
    const std::int64_t own_copy = make_file(folder, "Budget Conflit 05.04.2024 08.00.01.xlsx", {"mine"});
    make_file(folder, "Notes Conflit 3.4.2024 10.22.33.txt", {"old"});
    const std::int64_t sub = make_folder(folder, "Sub");
    const std::int64_t first_twin = make_file(sub, "Plan Conflit 01.01.2024 00.00.00.txt", {"same"});
    const std::int64_t second_twin = make_file(sub, "Plan Conflit 02.01.2024 00.00.00.txt", {"same"});
    const std::int64_t unversioned = make_file(sub, "Memo Conflit 01.01.2024 00.00.00.txt", {"memo"});
    make_file(sub, "Memo.txt", {"other"});
    // The five are two "Budget", two "Plan" and one "Memo" copy; the "Notes" name has a one-digit
    // date and does not count. The two false ones are the old "Budget" copy and the first "Plan"
    // twin.
    const std::string stats = "[Ini] Conflits détectés : 5 - Faux conflits détectés : 2.";

    // The report has to run first. It deletes nothing, so the second run finds the same files and
    // the same counts; in the other order the false copies would already be gone.
    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix ? "fix" : "report");
        api_test::clear_requests(*emulator);
        const apptest::maintenance_run run = apptest::run_words(
            fix ? std::vector<std::string>{"conflict", "fix", std::to_string(folder)}
                : std::vector<std::string>{"conflict", std::to_string(folder)});
        EXPECT_TRUE(has_line(run.log, "DEBUG", stats)) << run.log;
        const std::string found_old = "fina=Budget Conflit 03.04.2024 10.22.33.xlsx Faux conflit détecté : le fichier "
                                      "correspond au fichier \"Budget.xlsx\".";
        EXPECT_NE(run.log.find("[Ini] fiid={" + std::to_string(old_copy) + ","), std::string::npos) << run.log;
        EXPECT_NE(run.log.find(found_old), std::string::npos) << run.log;
        // Only one of the twins is reported, as a copy of the other. Reporting both would delete
        // the last file with that content. Paths are relative to the folder given on the command
        // line.
        EXPECT_NE(run.log.find("fina=Sub/Plan Conflit 01.01.2024 00.00.00.txt Faux conflit détecté : le fichier "
                               "correspond au fichier \"Sub/Plan Conflit 02.01.2024 00.00.00.txt\"."),
                  std::string::npos)
            << run.log;
        const std::vector<std::string> deleted = targets("DELETE", "/api/file/");
        if (fix) {
            std::vector<std::string> expected = {
                "/api/file/" + std::to_string(old_copy) + "?trash=false&versions=all",
                "/api/file/" + std::to_string(first_twin) + "?trash=false&versions=all"};
            // The targets are sorted as text, where 10 comes before 9, so creation order is not
            // enough for the comparison.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(deleted, expected);
        } else {
            EXPECT_TRUE(deleted.empty());
        }
        // One version request per candidate file, however many copies point to it.
        for (const std::int64_t id : {source, own_copy, second_twin, unversioned})
            EXPECT_LE(targets("GET", "/api/file/" + std::to_string(id) + "/versions").size(), 1u);
    }
}

// Names are matched with their case, so "thumbs.db" is left alone. A junk folder is reported as
// one item, and the junk file inside it gets neither a line nor a deletion of its own.
TEST_P(MaintenanceRoutineTest, JunkFoldersAreReportedWithoutTheirContent) {
    const std::int64_t folder = make_folder(root, "Junk");
    make_file(folder, "Thumbs.db", {"t"});
    make_file(folder, "thumbs.db", {"t"});
    const std::int64_t trash = make_folder(folder, ".Trash");
    make_file(trash, "Thumbs.db", {"t"});
    const std::int64_t inner = make_folder(folder, "A");
    make_file(inner, ".DS_Store", {"d"});

    const apptest::maintenance_run run = apptest::run_words({"junkfiles", "fix", std::to_string(folder)});
    EXPECT_TRUE(has_line(run.log, "DEBUG", "[Ini] fina=\"Thumbs.db\" Fichier indésirable détecté")) << run.log;
    EXPECT_TRUE(has_line(run.log, "DEBUG", "[Ini] fina=\"A/.DS_Store\" Fichier indésirable détecté"));
    EXPECT_TRUE(has_line(run.log, "DEBUG", "[Ini] fona=\".Trash\" Dossier indésirable détecté"));
    EXPECT_EQ(run.log.find("thumbs.db"), std::string::npos);
    EXPECT_EQ(run.log.find(".Trash/Thumbs.db"), std::string::npos);
    // The two are the top "Thumbs.db" and "A/.DS_Store"; the one inside ".Trash" goes with its
    // folder.
    EXPECT_EQ(targets("DELETE", "/api/file/").size(), 2u);
    // The client's own recycle-bin setting applies to these deletions.
    const std::vector<std::string> folders = targets("DELETE", "/api/folder/");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], "/api/folder/" + std::to_string(trash) + "?trash=true");
}

// Only files directly in the folder can be removed, and only when a subfolder holds the same
// content. "y.txt" and "z.txt" are equal, but both lie at the top, so neither counts as a copy of
// the other.
TEST_P(MaintenanceRoutineTest, TopFilesWithACopyDeeperDownAreDeleted) {
    const std::int64_t folder = make_folder(root, "Downloads");
    const std::int64_t top = make_file(folder, "x.txt", {"c1"});
    make_file(folder, "y.txt", {"c2"});
    make_file(folder, "z.txt", {"c2"});
    const std::int64_t a = make_folder(folder, "A");
    const std::int64_t first = make_file(a, "copy.txt", {"c1"});
    const std::int64_t b = make_folder(folder, "B");
    make_file(b, "again.txt", {"c1"});

    const apptest::maintenance_run run = apptest::run_words({"dltoroot", "fix", std::to_string(folder)});
    EXPECT_TRUE(has_line(run.log, "DEBUG",
                         "[Ini] fiid={" + std::to_string(top) + "," + std::to_string(first) +
                             "} Le fichier \"x.txt\" correspond au fichier \"A/copy.txt\"."))
        << run.log;
    // One match out of the three files at the top; the files in "A" and "B" are not part of the
    // total.
    EXPECT_TRUE(has_line(run.log, "DEBUG", "[Ini] 1/3 fichier(s) identique(s) trouvé(s)."));
    // The two deeper copies must remain, as they are the reason the top file can go.
    EXPECT_EQ(targets("DELETE", "/api/file/"),
              std::vector<std::string>{"/api/file/" + std::to_string(top) + "?trash=false&versions=all"});
}

}  // namespace
