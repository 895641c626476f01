// The first-run decision of the start-up: no settings, a reset, or no task and no first task
// named on the command line start the setup; a first task named on the command line is created.

#include "app/first_run.h"
#include "api/apimanager.h"
#include "app/password_renewal.h"
#include "app_test_support.h"
#include "database/databasemanager.h"
#include "startup_config_fixture.h"
#include "support/sandbox.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// Modes expected of the one task the command line creates. Its folder and remote id are not listed
// here because they follow from the row's own words.
struct made_task {
    SyncMode mode;
    OverrideMode override_mode;
};

// One row of the decision table: the stored state before the start, the arguments, and the
// outcome. The expected first_run value is also the expected disconnected state, and an empty made
// means that no task may come from the command line.
struct first_run_case {
    const char* name;
    bool default_config;
    const char* disconnect_property;  // null: not stored
    bool existing_task;
    std::vector<std::string> words;  // "@" stands for the task's local folder
    bool first_run;
    std::optional<made_task> made;  // the task created from the command line
};

using FirstRunDecision = app_test::StartupConfigTest;

// Each row prepares the stored state, runs the decision once, then compares three results: the
// returned answer, the connection state and the tasks left behind.
TEST_F(FirstRunDecision, Table) {
    const std::string id = "4242";
    const std::vector<first_run_case> cases{
        {"no settings ignore a first task", true, nullptr, false, {"p", "override", "local", "@", id}, true, {}},
        {"download only", false, nullptr, false, {"p", "download_only", "@", id}, false,
         made_task{OneWayFromServer, OverrideLocal}},
        {"upload only", false, nullptr, false, {"p", "upload_only", "@", id}, false,
         made_task{OneWayFromClient, OverrideRemote}},
        {"override local", false, nullptr, false, {"p", "override", "local", "@", id}, false,
         made_task{TwoWays, OverrideLocal}},
        {"override remote", false, nullptr, false, {"p", "override", "remote", "@", id}, false,
         made_task{TwoWays, OverrideRemote}},
        {"any other side", false, nullptr, false, {"p", "override", "LOCAL", "@", id}, false,
         made_task{TwoWays, OverrideAuto}},
        {"one argument short", false, nullptr, false, {"p", "download_only", "@"}, true, {}},
        {"one argument too many", false, nullptr, false, {"p", "upload_only", "@", id, "x"}, true, {}},
        {"id not a number", false, nullptr, false, {"p", "download_only", "@", "x" + id}, true, {}},
        {"negative id", false, nullptr, false, {"p", "download_only", "@", "-" + id}, true, {}},
        {"no argument", false, nullptr, false, {"p"}, true, {}},
        {"a task is there", false, nullptr, true, {"p"}, false, {}},
        {"a task is there, the first task is ignored", false, nullptr, true, {"p", "download_only", "@", id}, false,
         {}},
        {"a reset wins over the tasks", false, "true", true, {"p"}, true, {}},
        {"only the exact reset value", false, "TRUE", true, {"p"}, false, {}},
    };
    // Gives each row a folder name of its own: task1 for the first row, task2 for the second.
    int n = 0;
    // Taken by value because the "@" words are rewritten below, while the table itself is const.
    for (first_run_case c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the process-wide configuration and database, so each must begin without
        // tasks; a leftover from the row before would break the counts at the end.
        start_without_tasks(false);
        const std::string data = kestro_test::make_temp_dir("first-run");
        int existing = 0;
        if (c.existing_task) {
            existing = holder->add_task(data + "/existing", 7, TwoWays, NoOverride);
            ASSERT_NE(existing, 0);
        }
        // Stored as given, since the comparison is by exact text: "true" forces the setup although
        // a task exists, "TRUE" leaves the task in use.
        if (c.disconnect_property) {
            ASSERT_TRUE(databasemanager::instance()->addProperty("disconnectmode", c.disconnect_property));
        }
        const std::string local = data + "/task" + std::to_string(++n);
        // Has to happen before the argument holder is built, so that the decision sees the real
        // folder and not the placeholder.
        for (std::string& word : c.words)
            if (word == "@") word = local;
        app_test::argv_holder args(c.words);

        EXPECT_EQ(decide_first_run(c.default_config, args.argc(), args.argv()), c.first_run);

        // Read only after the decision, which may itself create or remove tasks.
        const std::vector<synctask> after = tasks();
        const bool disconnected =
            apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnect_mode;
        EXPECT_EQ(disconnected, c.first_run);
        if (c.made) {
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0].local_folder, local);
            // The id was passed as the text "4242" and must arrive as a number.
            EXPECT_EQ(after[0].remote_folder_Id, 4242);
            EXPECT_EQ(after[0].sync_mode, c.made->mode);
            EXPECT_EQ(after[0].override_mode, c.made->override_mode);
        } else if (c.existing_task && !c.first_run) {
            ASSERT_EQ(after.size(), 1u);
            // The same id shows that the old task was kept and not replaced by the one named on
            // the command line.
            EXPECT_EQ(after[0].id, existing);
        } else {
            // Covers every row that ends in the setup. In the reset row a task did exist, so an
            // empty list there proves its removal.
            EXPECT_TRUE(after.empty());
        }
    }
}

// "Change user" asks for the setup at the next start, which removes the tasks and the account;
// a lock an administrator set stays for the setup to keep, in memory and on disk.
TEST_F(FirstRunDecision, AChangeOfUserKeepsASetConfigurationLock) {
    // The unlocked round shows that the lock is carried over and not simply set on the way.
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        start_without_tasks(locked);
        ASSERT_NE(
            holder->add_task(kestro_test::make_temp_dir("change-user") + "/task", 7, TwoWays, NoOverride), 0);
        ASSERT_TRUE(choose_offline_mode_at_next_start());
        // The next start.
        configurationmanager::destroy_instance();
        databasemanager::destroy_instance();
        // The old pointer died with the destroyed instance, so it must be fetched again before
        // use.
        holder = configurationmanager::instance();
        char program[] = "kestrova-derav";
        char* arguments[] = {program, nullptr};

        // With only the program name there is no first task, so the stored request alone leads to
        // the setup.
        EXPECT_TRUE(decide_first_run(holder->is_default_config(), 1, arguments));

        serverconfig after;
        holder->get_config(&after);
        EXPECT_EQ(after.isConfigLocked, locked);
        EXPECT_TRUE(after.tasks.empty());
        EXPECT_TRUE(after.access_token.empty());
        EXPECT_TRUE(after.username.empty());
        configurationmanager::destroy_instance();
        databasemanager::destroy_instance();
        // Dropping both instances again forces the second read to come from what the decision
        // stored, not from memory.
        holder = configurationmanager::instance();
        serverconfig reread;
        holder->get_config(&reread);
        EXPECT_EQ(reread.isConfigLocked, locked);
        EXPECT_TRUE(reread.tasks.empty());
    }
}

}  // namespace
