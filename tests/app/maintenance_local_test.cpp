// The maintenance words that work without the platform, and the dispatcher's choice of word.

#include "api/model/remoteevententity.h"
#include "api/support/call_support.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "maintenance_support.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

const std::string footer = "[Ini] Fin d'exécution de la routine.";

using api_test::has_line;

class LocalMaintenanceTest : public ::testing::Test {
protected:
    // The tests compare whole log messages, so the translation table is loaded before a word is
    // run.
    void SetUp() override { translations::instance()->load(); }
    apptest::no_closing_wait quick;
};

// Each row goes through the dispatcher with the program name put in front. A word counts only when
// it matches exactly: "Conflict" fails on its capital and "conflict2" on its extra digit, so the
// normal start goes on. A known word with the wrong number of arguments, such as "resetevents 1 2"
// or "pathprecomposition" without a folder, still ends the start.
TEST_F(LocalMaintenanceTest, DispatcherMatchesWholeWordsOnly) {
    struct row {
        std::vector<std::string> words;
        bool start_goes_on;
        bool logs;
    };
    const std::vector<row> rows = {
        {{}, true, false},
        {{"Conflict"}, true, false},
        {{"conflict2"}, true, false},
        {{"sudo"}, true, false},
        {{"resetevents", "1", "2"}, false, false},
        {{"pathprecomposition"}, false, false},
        {{"threadsnumber", "x"}, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words.empty() ? "(none)" : r.words.front());
        const apptest::maintenance_run run = apptest::run_words(r.words);
        EXPECT_EQ(run.start_goes_on, r.start_goes_on);
        // No row expects an "[Ini]" line, so this covers unknown words and badly formed known ones
        // alike: neither may get as far as a routine that logs.
        EXPECT_EQ(run.log.find("[Ini]") != std::string::npos, r.logs) << run.log;
    }
}

// Unlike the other known words, this one only changes a setting and lets the program start. One
// number sets both counts; "abc" or a second number is ignored without stopping the start, so the
// 4 from the first run has to survive both.
TEST_F(LocalMaintenanceTest, ThreadsNumberSetsBothCountsAndTheStartGoesOn) {
    EventManager* manager = EventManager::instance();
    EXPECT_TRUE(apptest::run_words({"threadsnumber", "4"}).start_goes_on);
    EXPECT_EQ(manager->presyncThreadCount, 4);
    EXPECT_EQ(manager->syncThreadCount, 4);
    EXPECT_TRUE(apptest::run_words({"threadsnumber", "abc"}).start_goes_on);
    EXPECT_TRUE(apptest::run_words({"threadsnumber", "6", "7"}).start_goes_on);
    EXPECT_EQ(manager->syncThreadCount, 4);
    // The counts live in a shared instance, which is dropped here so that the 4 does not reach a
    // later test in the same process.
    EventManager::destroy_instance();
}

// Adds two synchronised folders with one stored event number each, so that a test can tell whether
// a reset touched only the task it was given.
class EventNumbersTest : public LocalMaintenanceTest {
protected:
    void SetUp() override {
        LocalMaintenanceTest::SetUp();
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("127.0.0.1", 8443, true, "", "alice", "", "", true, "", proxyconfig(), false, true);
        holder->save();
        first_folder = kestro_test::make_temp_dir("one");
        second_folder = kestro_test::make_temp_dir("two");
        first = holder->add_task(first_folder, 11, TwoWays, NoOverride);
        second = holder->add_task(second_folder, 12, TwoWays, NoOverride);
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);
        // Needs both task ids, hence the assertions before it: a zero id means that add_task
        // failed, and the tests could not tell the two tasks apart.
        for (const int task : {first, second}) store_event(task);
    }
    // GoogleTest calls this even after a fatal failure in SetUp, in which case an id may still be
    // the 0 it was initialised with.
    void TearDown() override {
        configurationmanager::instance()->remove_task(first);
        configurationmanager::instance()->remove_task(second);
    }
    // An ASSERT needs a function that returns void, and it leaves only this helper, not the
    // calling test. The event id is derived from the task, for example 103 for task 3, so the two
    // tasks never store the same number.
    void store_event(int task) {
        RemoteEventEntity event;
        event.eventId = 100 + task;
        event.setTaskId(task);
        ASSERT_TRUE(databasemanager::instance()->addEventNumber(event, true));
    }
    int stored(int task) { return databasemanager::instance()->getEventNumbersOfTask(task).size(); }

    std::string first_folder, second_folder;
    int first = 0, second = 0;
};

// With no argument the word only informs: it prints each task id with its folder, which is what a
// user needs for the next call, and the stored numbers stay.
TEST_F(EventNumbersTest, WithoutWordTheTasksAreListed) {
    const apptest::maintenance_run run = apptest::run_words({"resetevents"});
    EXPECT_FALSE(run.start_goes_on);
    EXPECT_TRUE(has_line(run.log, "DEBUG", "[Ini] Tâches :")) << run.log;
    EXPECT_TRUE(has_line(run.log, "DEBUG", std::to_string(first) + " : \"" + first_folder + "\"")) << run.log;
    EXPECT_TRUE(has_line(run.log, "DEBUG", std::to_string(second) + " : \"" + second_folder + "\""));
    EXPECT_TRUE(has_line(run.log, "INFO", footer));
    EXPECT_EQ(stored(first), 1);
}

TEST_F(EventNumbersTest, OneTaskOrEveryTaskLosesItsEventNumbers) {
    apptest::maintenance_run run = apptest::run_words({"resetevents", std::to_string(second)});
    EXPECT_TRUE(has_line(run.log, "INFO", "[Ini] fona=\"" + second_folder + "\" : les numéros d'événement ont été supprimés."))
        << run.log;
    EXPECT_EQ(stored(second), 0);
    EXPECT_EQ(stored(first), 1);

    // The first run emptied the second task, so its number is put back; otherwise "all" would have
    // nothing to remove there and the last check would prove nothing.
    store_event(second);
    run = apptest::run_words({"resetevents", "all"});
    EXPECT_TRUE(has_line(run.log, "INFO", "[Ini] fona=\"" + first_folder + "\" : les numéros d'événement ont été supprimés."));
    EXPECT_EQ(stored(first), 0);
    EXPECT_EQ(stored(second), 0);
}

TEST_F(EventNumbersTest, UnknownOrUnreadableTaskNumbersChangeNothing) {
    struct row {
        std::string word;
        std::string error;
    };
    // 9999 is a readable number that belongs to no task, so the error names it. 2147483648 is one
    // more than a signed 32-bit integer can hold and is refused as an argument, just like "abc".
    const std::vector<row> rows = {
        {"9999", "[Ini] taid=9999 La tâche spécifiée n'a pas été trouvée."},
        {"2147483648", "[Ini] Un ou plusieurs arguments sont incorrects."},
        {"abc", "[Ini] Un ou plusieurs arguments sont incorrects."},
    };
    for (const row& r : rows) {
        const apptest::maintenance_run run = apptest::run_words({"resetevents", r.word});
        EXPECT_TRUE(has_line(run.log, "ERROR", r.error)) << r.word << "\n" << run.log;
        EXPECT_TRUE(has_line(run.log, "INFO", footer));
    }
    EXPECT_EQ(stored(first), 1);
    EXPECT_EQ(stored(second), 1);
}

class PrecompositionTest : public LocalMaintenanceTest {
protected:
    // "é" as "e" + combining acute accent, and composed.
    const std::string decomposed = "e\xcc\x81";
    // This form takes two bytes and the other three. The tests rely on a file system that compares
    // names byte by byte and can therefore hold both spellings side by side.
    const std::string composed = "\xc3\xa9";
};

// Three cases share one folder: a decomposed name that can be renamed, a name already composed
// that must not be reported, and a pair whose composed name is already taken. The fourth word
// counts the program name as the first; it is "go" here and "fix" in the next test.
TEST_F(PrecompositionTest, DecomposedNamesAreReportedAndRenamedWithAFourthWord) {
    const std::string folder = kestro_test::make_temp_dir("nfc");
    kestro_test::write_file(folder + "/caf" + decomposed + ".txt", "x");
    kestro_test::write_file(folder + "/d" + composed + "j" + composed + ".txt", "y");
    kestro_test::write_file(folder + "/r" + decomposed + "sum" + decomposed + ".txt", "1");
    kestro_test::write_file(folder + "/r" + composed + "sum" + composed + ".txt", "2");

    apptest::maintenance_run run = apptest::run_words({"pathprecomposition", folder});
    EXPECT_TRUE(has_line(run.log, "INFO", "[Ini] fona=\"" + folder + "/caf" + decomposed + ".txt\" L'élément n'est pas normalisé."))
        << run.log;
    EXPECT_EQ(run.log.find("d" + composed), std::string::npos);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/caf" + decomposed + ".txt")));

    run = apptest::run_words({"pathprecomposition", folder, "go"});
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/caf" + composed + ".txt")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/caf" + decomposed + ".txt")));
    const std::string blocked = folder + "/r" + decomposed + "sum" + decomposed + ".txt";
    EXPECT_TRUE(has_line(run.log, "ERROR",
                    "[Ini] fona=\"" + blocked +
                        "\" L'élément ne peut être renommé car un élément existe au path de destination."))
        << run.log;
    // The two files have different contents, so these reads show that the refused rename neither
    // overwrote the existing file nor lost the decomposed one.
    EXPECT_EQ(kestro_test::read_file(folder + "/r" + composed + "sum" + composed + ".txt"), "2");
    EXPECT_EQ(kestro_test::read_file(blocked), "1");
}

// Both the folder and the file inside it need a new name. The first run reports the file as not
// renamable under its old path, and the whole path is expected in composed form only after the
// second.
TEST_F(PrecompositionTest, AFolderAndItsEntryNeedTwoRuns) {
    const std::string folder = kestro_test::make_temp_dir("nfc");
    const std::string outer = folder + "/" + decomposed + "t" + decomposed;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(outer)));
    kestro_test::write_file(outer + "/" + decomposed + ".txt", "z");

    apptest::maintenance_run run = apptest::run_words({"pathprecomposition", folder, "fix"});
    EXPECT_TRUE(has_line(run.log, "ERROR", "[Ini] fona=\"" + outer + "/" + decomposed + ".txt\" L'élément ne peut être renommé."))
        << run.log;
    run = apptest::run_words({"pathprecomposition", folder, "fix"});
    EXPECT_TRUE(QFileInfo::exists(
        QString::fromStdString(folder + "/" + composed + "t" + composed + "/" + composed + ".txt")));
}

TEST_F(PrecompositionTest, AnEmptyOrMissingFolderIsReported) {
    // A folder without entries and a path that does not exist give the same message, so the log
    // alone does not tell them apart.
    for (const std::string& folder : {kestro_test::make_temp_dir("empty"), kestro_test::sandbox_root() + "/missing"}) {
        const apptest::maintenance_run run = apptest::run_words({"pathprecomposition", folder});
        EXPECT_TRUE(has_line(run.log, "ERROR", "[Ini] fona=\"" + folder + "\" Le répertoire semble vide ou inaccessible."))
            << run.log;
        EXPECT_TRUE(has_line(run.log, "INFO", footer));
    }
}

}  // namespace
