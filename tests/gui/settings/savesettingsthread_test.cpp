// The save thread of the older settings window against the emulator and the real databases: the
// check of added tasks (refusals leave everything as it was), task removal and creation, which
// settings are applied and which are written, and the helpers turned on while a task runs.

#include "engine/startup_support.h"

#include "app/helper_stand_ins.h"
#include "core/genericcontainer.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "gui/settings/savesettingsthread.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"
#include "shellserver/shellserver_seams.h"
#include "shellserver/state_manager.h"
#include "transfers/lan_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QSignalSpy>

#include <functional>

namespace {

using enginetest::StartupTest;

// One message of the GUI group, flattened to the two values the tests compare. The kind is kept as
// a plain int, so it can be matched directly with the guilogging values.
struct gui_line {
    int kind = 0;
    std::string text;
};

// Relies on fetch_group handing each message out once: the lines returned belong to what ran since
// the previous fetch. RefusedTasksChangeNothingAnywhere counts on this, as it expects exactly one
// line per save across a whole loop of saves.
std::vector<gui_line> take_gui_lines() {
    std::vector<gui_line> lines;
    for (const auto& message : msgdispatch::instance()->fetch_group(GUI_MSGS))
        lines.push_back({static_cast<int>(message->get<guilogging::guilogging>(GUI_MSG_TYPE)),
                         message->get<std::string>(GUI_MSG_MESSAGE)});
    return lines;
}

// Matches kind and full text exactly, and ignores the other lines. A test that must rule out
// further messages has to check the number of lines as well.
bool has_gui_line(const std::vector<gui_line>& lines, int kind, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const gui_line& l) { return l.kind == kind && l.text == text; });
}

// Builds the expected text from the message key and its arguments, so the expectations follow the
// loaded language instead of repeating one translation.
std::string text_of(const std::string& key, const std::string& a1 = {}, const std::string& a2 = {}) {
    return translations::instance()->tr(key, a1, a2);
}

// What the tabs would hand over when the user changed nothing.
struct save_records {
    BandwidthLimits limits;
    TaskChanges tasks;
    GeneralTabValues general;
    proxyconfig proxy;
    LanSyncSettings lan;
};

// The neutral starting point: every value is copied from the configuration and the task lists stay
// empty. A test then alters only what it is about, so a difference the save finds comes from that
// alteration.
save_records unchanged(const serverconfig& c) {
    save_records r;
    // Filled by position: upload switch, upload cap, download switch, download cap. The
    // configuration holds the caps as floating-point values, so they are narrowed to 32 bits here
    // and must stay below 4294967296.
    r.limits = {c.limitUpload, static_cast<std::uint32_t>(c.maxUpload), c.limitDownload,
                static_cast<std::uint32_t>(c.maxDownload)};
    // Also filled by position, with on/off values in a row: two of them swapped would still
    // compile and would silently look like a change made by the user. Keep the order in step with
    // GeneralTabValues.
    r.general = {c.startupLaunch, c.transfersNotifications, c.locksNotifications, c.acceptReports, c.kvTrash,
                 c.osTrash,       c.helper,                 c.autoLock,           c.isConfigLocked};
    r.proxy = c.proxy;
    r.lan = c.lansync;
    return r;
}

class SaveSettingsThreadTest : public StartupTest {
protected:
    // The base set-up comes first because it may post messages itself. Both groups are then
    // emptied, so that a test sees only the messages its own steps cause.
    void SetUp() override {
        StartupTest::SetUp();
        msgdispatch::instance()->fetch_group(GUI_MSGS);
        msgdispatch::instance()->fetch_group(TASK_OP_GROUP);
    }

    // A copy of the configuration held in memory, which later changes do not touch. To see what
    // config.db holds, call reload() on the manager first.
    serverconfig current() {
        serverconfig c;
        configurationmanager::instance()->get_config(&c);
        return c;
    }

    struct outcome {
        // How often validateSettings was emitted: the tests expect 0 for a refused save and 1 for
        // an accepted one, even if nothing had to be written.
        int validated = 0;
        std::vector<gui_line> lines;
    };
    // Runs one complete save and returns once the thread has ended. The spy is attached before the
    // start so that no emission is missed. It records directly in the emitting thread, so the
    // count is complete after wait() although no event loop runs here.
    outcome save(const serverconfig& at_save, const save_records& r) {
        SaveSettingsThread thread(at_save, r.limits, r.tasks, r.general, r.proxy, r.lan);
        QSignalSpy validated(&thread, &SaveSettingsThread::validateSettings);
        thread.start();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns an outcome.
        EXPECT_TRUE(thread.wait(120000));
        return {static_cast<int>(validated.count()), take_gui_lines()};
    }

    // A new task as the user would enter it. No task id and no sync mode are set, so the tests can
    // check what the save fills in itself. The Local priority is read back later, as "local" from
    // the database and as Local from the task manager.
    TaskListEntry added(const std::string& folder, std::int64_t remote, const std::string& name) {
        TaskListEntry e;
        e.local_folder = folder;
        e.remote_folder_id = remote;
        e.remote_folder_name = name;
        e.init_sync_priority = Local;
        return e;
    }

    std::vector<std::string> object_path_requests() {
        std::vector<std::string> found;
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test: targets with a query string after /api/objectpath count too.
        for (const auto& r : api_test::requests(*emulator))
            if (r.target.rfind("/api/objectpath", 0) == 0) found.push_back(r.target);
        return found;
    }
};

TEST_P(SaveSettingsThreadTest, RefusedTasksChangeNothingAnywhere) {
    add_task(TwoWays);
    // After the move below, the remote tree is root/outer/top/inner, with root/other beside it.
    // The existing task is on top, so outer lies around it, inner lies within it, and other is
    // unrelated.
    const std::int64_t outer = make_folder(root, "outer");
    const std::int64_t inner = make_folder(top, "inner");
    const std::int64_t other = make_folder(root, "other");
    const std::string parent_folder = task_root.substr(0, task_root.rfind('/'));
    // A local folder unrelated to task_root, so that the rows about remote folders get past the
    // local checks and are refused for the remote reason.
    const std::string elsewhere = kestro_test::make_temp_dir("elsewhere");
    // The existing task's remote folder moves into "outer", so that "outer" is its parent.
    ASSERT_EQ(client.move_folder(top, outer).second, API_OK);
    // Gives the existing task a sync record, so that the comparison of record counts below can
    // notice a lost record as well as an extra one.
    databasemanager::instance()->addTaskSync(task_id, "none", true);

    struct row {
        const char* name;
        std::vector<TaskListEntry> entries;
        std::string fault;  // an answer of the platform's nesting check
        std::string expected;
        int kind;
    };
    // The first row expects the path as it was typed, "/./" included, although it is compared as
    // the same folder. In the last row the second entry ends in a slash, but the message names the
    // folder without it. The two rows with two entries also show that a sound first entry is not
    // kept when the second is refused.
    const std::vector<row> rows = {
        {"the same folder, written differently", {added(task_root + "/./", other, "other")}, "",
         text_of("TL_GUI_LOCALFOLDER_ALREADY_EXISTS", task_root + "/./"), guilogging::error},
        {"inside the task's folder", {added(task_root + "/sub", other, "other")}, "",
         text_of("TL_GUI_LOCAL_TASK_IS_SUBFOLDER", task_root + "/sub", task_root), guilogging::error},
        {"around the task's folder", {added(parent_folder, other, "other")}, "",
         text_of("TL_GUI_LOCAL_TASK_IS_PARENT", parent_folder, task_root), guilogging::error},
        {"the same remote folder", {added(elsewhere, top, "top")}, "",
         text_of("TL_GUI_REMOTEFOLDER_ALREADY_EXISTS", "top"), guilogging::error},
        {"inside the task's remote folder", {added(elsewhere, inner, "inner")}, "",
         text_of("TL_GUI_REMOTE_TASK_IS_SUBFOLDER", "inner", task_root), guilogging::error},
        {"around the task's remote folder", {added(elsewhere, outer, "outer")}, "",
         text_of("TL_GUI_REMOTE_TASK_IS_PARENT", "outer", task_root), guilogging::error},
        {"a refused token is no answer", {added(elsewhere, other, "other")}, R"("status":401)",
         text_of("TL_GUI_SAVE_TASK_ERROR", elsewhere), guilogging::error},
        {"a refused right is no answer", {added(elsewhere, other, "other")}, R"("status":403)",
         text_of("TL_GUI_SAVE_TASK_ERROR", elsewhere), guilogging::error},
        {"a platform error", {added(elsewhere, other, "other")}, R"("status":500)",
         text_of("TL_GUI_SAVE_TASK_ERROR", elsewhere), guilogging::error},
        {"an incomplete entry after a sound one", {added(elsewhere, other, "other"), added("", inner, "inner")}, "",
         text_of("TL_GUI_TASK_NOT_DEFINED"), guilogging::error},
        {"two new tasks on one folder", {added(elsewhere, other, "other"), added(elsewhere + "/", outer, "outer")},
         "", text_of("TL_GUI_LOCALFOLDER_ALREADY_EXISTS", elsewhere), guilogging::error},
    };

    // Taken once for all rows: no row may change anything, so the same state must still hold after
    // each of them.
    const serverconfig before = current();
    const auto syncs_before = databasemanager::instance()->getTaskSyncs();
    const auto listed_before = TaskManager::instance()->getTasks();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fault the previous row left unused would otherwise answer this row's nesting check.
        api_test::clear_faults(*emulator);
        if (!r.fault.empty()) answer_once("/api/objectpath", r.fault);
        save_records records = unchanged(before);
        records.tasks.added = r.entries;
        const outcome result = save(before, records);
        EXPECT_EQ(result.validated, 0);
        EXPECT_TRUE(has_gui_line(result.lines, r.kind, r.expected)) << r.expected;
        // Together with the line before, this means the refusal is the only message: no "saving"
        // or "saved" line may accompany it.
        EXPECT_EQ(result.lines.size(), 1u);
        // Replaces the values in memory with those of config.db, so the checks below are about
        // what was really stored.
        configurationmanager::instance()->reload();
        const serverconfig after = current();
        // Has to stop the test on failure, since the next line reads the first task.
        ASSERT_EQ(after.tasks.size(), 1u);
        EXPECT_EQ(after.tasks[0].id, task_id);
        EXPECT_EQ(databasemanager::instance()->getTaskSyncs().size(), syncs_before.size());
        EXPECT_EQ(TaskManager::instance()->getTasks(), listed_before);
    }
}

TEST_P(SaveSettingsThreadTest, NestingErrorsAreLoggedWithTheirTask) {
    add_task(TwoWays);
    const std::int64_t other = make_folder(root, "other");
    const std::string elsewhere = kestro_test::make_temp_dir("elsewhere");
    const serverconfig before = current();
    save_records records = unchanged(before);
    TaskListEntry entry = added(elsewhere, other, "other");
    // An id set by hand, so that the log line can be tied to this entry: it has to come back as
    // "taid=7".
    entry.task_id = 7;
    records.tasks.added = {entry};
    // The first check passes (not below), the second fails.
    answer_once("/api/objectpath", R"("status":404)");
    // The one-time answers are used in the order they are queued, so the 404 goes to the first
    // check and this 502 to the second. Swapping them would make the first check fail instead.
    answer_once("/api/objectpath", R"("status":502)");
    kestro_test::log_capture log;
    EXPECT_EQ(save(before, records).validated, 0);
    EXPECT_TRUE(api_test::has_line(log.text(), "ERROR",
                                   "[API] Une erreur s'est produite lors de la verification 'folder is not a "
                                   "child of current task' 2. taid=7"));
}

TEST_P(SaveSettingsThreadTest, RemovingATaskAsksNothingAndAnotherTaskMayTakeItsFolder) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    const std::int64_t other = make_folder(root, "other");
    const serverconfig before = current();
    // Drops the requests made by the set-up and the engine's start, so that object_path_requests()
    // shows only what the save itself asks.
    api_test::clear_requests(*emulator);

    // Only a removal: no nesting check.
    save_records records = unchanged(before);
    TaskListEntry removed;
    removed.local_folder = task_root;
    removed.task_id = task_id;
    removed.remote_folder_id = top;
    records.tasks.removed = {removed};
    outcome result = save(before, records);
    EXPECT_EQ(result.validated, 1);
    EXPECT_TRUE(object_path_requests().empty());
    EXPECT_TRUE(has_gui_line(result.lines, guilogging::state, text_of("TL_GUI_SETTINGS_SAVED_MSG")));
    configurationmanager::instance()->reload();
    EXPECT_TRUE(current().tasks.empty());
    EXPECT_EQ(TaskManager::instance()->getTask(task_id), nullptr);
    std::string priority;
    bool synced = false;
    // getTaskSync returns -1 when the task has no record and 1 when it has one, as the check on
    // the new task further down shows.
    EXPECT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, synced), -1);

    // A new task on the folder of the removed one, with the removal in the same save.
    add_task(TwoWays);
    ASSERT_TRUE(settle());
    const serverconfig second = current();
    // Discards what adding the second task posted. An "added" message found after the save can
    // then only come from the save.
    msgdispatch::instance()->fetch_group(TASK_OP_GROUP);
    records = unchanged(second);
    // add_task ran again since this entry was filled, so it has to take the current id. The
    // folders are the same as before.
    removed.task_id = task_id;
    records.tasks.removed = {removed};
    // A folder that a task already uses is normally refused with
    // TL_GUI_LOCALFOLDER_ALREADY_EXISTS. It is accepted here because the same save removes the
    // task that uses it.
    records.tasks.added = {added(task_root, other, "other")};
    result = save(second, records);
    EXPECT_EQ(result.validated, 1);
    configurationmanager::instance()->reload();
    const serverconfig after = current();
    ASSERT_EQ(after.tasks.size(), 1u);
    const synctask& made = after.tasks[0];
    EXPECT_EQ(made.local_folder, task_root);
    EXPECT_EQ(made.remote_folder_Id, other);
    // added() sets neither mode, so this and the next line pin what a new task gets when nothing
    // is chosen.
    EXPECT_EQ(made.sync_mode, TwoWays);
    EXPECT_EQ(made.override_mode, OverrideAuto);
    EXPECT_EQ(databasemanager::instance()->getTaskSync(made.id, priority, synced), 1);
    EXPECT_EQ(priority, "local");
    ASSERT_NE(TaskManager::instance()->getTask(made.id), nullptr);
    EXPECT_EQ(TaskManager::instance()->getInitSyncPriority(made.id), Local);
    bool announced = false;
    // Messages without the key, or with it false, are passed over. Each match overwrites the
    // result, so the last "added" message decides, and it must carry the new task's id.
    for (const auto& message : msgdispatch::instance()->fetch_group(TASK_OP_GROUP))
        if (message->contains(TASK_OP_ADDED) && message->get<bool>(TASK_OP_ADDED))
            announced = message->get<int>(TASK_OP_TASKID) == made.id;
    EXPECT_TRUE(announced);
    // The new task's first synchronisation ends before the engine stops.
    EXPECT_TRUE(settle_work(30000));
}

// Each change is checked twice: right after the save against the memory, then after a reload
// against config.db. A setting that is applied but not written passes the first check and is back
// at its old value in the second.
TEST_P(SaveSettingsThreadTest, WhatIsAppliedAndWhatIsWritten) {
    struct row {
        const char* name;
        std::function<void(save_records&)> change;
        std::function<bool(const serverconfig&)> in_memory;  // the new value is held
        bool written;
        // "Saving configuration..." comes for what the save compares first; a lock change alone
        // is written without it.
        bool announced = written;
    };
    // Rows that give no last value announce the save exactly when they write. The conditions rest
    // on the starting values: startup launch begins switched on and the system trash switched off.
    // What a row writes stays for the rows after it, so the order matters; from "configuration
    // lock" on, the later saves run with the lock set.
    const std::vector<row> rows = {
        {"nothing", [](save_records&) {}, [](const serverconfig&) { return true; }, false},
        {"startup launch", [](save_records& r) { r.general.startup_launch = !r.general.startup_launch; },
         [](const serverconfig& c) { return !c.startupLaunch; }, true},
        {"notifications", [](save_records& r) { r.general.transfers_notifications = false; },
         [](const serverconfig& c) { return !c.transfersNotifications; }, true},
        {"reports", [](save_records& r) { r.general.accept_reports = false; },
         [](const serverconfig& c) { return !c.acceptReports; }, true},
        {"auto lock", [](save_records& r) { r.general.auto_lock = false; },
         [](const serverconfig& c) { return !c.autoLock; }, true},
        {"configuration lock", [](save_records& r) { r.general.config_locked = true; },
         [](const serverconfig& c) { return c.isConfigLocked; }, true, false},
        {"lock notifications only", [](save_records& r) { r.general.locks_notifications = false; },
         [](const serverconfig& c) { return !c.locksNotifications; }, false},
        {"platform trash only", [](save_records& r) { r.general.platform_trash = false; },
         [](const serverconfig& c) { return !c.kvTrash; }, false},
        {"system trash only", [](save_records& r) { r.general.system_trash = !r.general.system_trash; },
         [](const serverconfig& c) { return c.osTrash; }, false},
        {"the largest speed limits",
         [](save_records& r) { r.limits = {true, 4194303u * 1024u, true, 4194303u * 1024u}; },
         [](const serverconfig& c) {
             // 4194303 KB times 1024 is 4294966272 bytes, the largest whole number of KB that fits
             // in 32 bits. One KB more would be 4294967296, which wraps to 0.
             return c.limitUpload && c.maxUpload == 4294966272.0 && c.limitDownload && c.maxDownload == 4294966272.0;
         },
         true},
        {"a proxy",
         [](save_records& r) {
             r.proxy.useproxy = true;
             r.proxy.host = "proxy.example";
             r.proxy.port = 3128;
             r.proxy.user = "u";
             r.proxy.password = "p";
         },
         [](const serverconfig& c) { return c.proxy.host == "proxy.example" && c.proxy.password == "p"; }, true},
        {"the LAN port with sharing off", [](save_records& r) { r.lan.lansyncport = 30011; },
         [](const serverconfig& c) { return c.lansync.lansyncport == 30011; }, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Drops values the previous row changed only in memory, so that they are not carried into
        // this row's starting point.
        configurationmanager::instance()->reload();
        const serverconfig before = current();
        save_records records = unchanged(before);
        r.change(records);
        const outcome result = save(before, records);
        EXPECT_EQ(result.validated, 1);
        EXPECT_TRUE(r.in_memory(current()));
        EXPECT_EQ(has_gui_line(result.lines, guilogging::state, text_of("TL_GUI_SAVING_SETTINGS_MSG")), r.announced);
        EXPECT_EQ(has_gui_line(result.lines, guilogging::state, text_of("TL_GUI_SETTINGS_SAVED_MSG")), r.written);
        configurationmanager::instance()->reload();
        // Read back from config.db: only a write keeps the new value.
        if (std::string(r.name) != "nothing") {
            // For an unwritten row the condition must now be false. The "nothing" row is left out
            // because its condition is true whatever the configuration holds.
            EXPECT_EQ(r.in_memory(current()), r.written);
        }
    }
    // The last row saved a new LAN port while sharing was off, which must not start the LAN
    // manager.
    EXPECT_FALSE(lan_manager::instance()->is_running());
}

TEST_P(SaveSettingsThreadTest, AHelperChangeTheInstallerRefusesKeepsTheFlagAndSavesTheRest) {
    const serverconfig before = current();
    save_records records = unchanged(before);
    // Two changes in one save: the helper flag must stay as it was while the auto lock goes
    // through, and the save still counts as validated.
    records.general.shell_helper = !before.helper;
    records.general.auto_lock = !before.autoLock;
    EXPECT_EQ(save(before, records).validated, 1);
    configurationmanager::instance()->reload();
    const serverconfig after = current();
    EXPECT_EQ(after.helper, before.helper);
    EXPECT_EQ(after.autoLock, !before.autoLock);
}

// Entries synced in an earlier run have no state while the helpers are off; once either settings
// window turns them on, the running task's entries get theirs at once, without a restart.
TEST_P(SaveSettingsThreadTest, TurningTheHelpersOnGivesTheEntriesSyncedAlreadyTheirState) {
    app_test::helper_stand_ins programs;
    programs.codes("register " + std::to_string(RC_REGISTER_DONE) + "\n");
    install_helper_services();
    install_shellserver_seams();
    configurationmanager* holder = configurationmanager::instance();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/folder")));
    kestro_test::write_file(task_root + "/a.txt", "a");
    kestro_test::write_file(task_root + "/folder/b.txt", "b");
    // The helpers are off before the task is added and the engine first starts. The files are
    // therefore synced in a run that gives them no state.
    holder->set_helper(false, false);
    ASSERT_TRUE(holder->save());
    add_task(TwoWays);
    ASSERT_TRUE(start_engine()) << start_log;
    ASSERT_TRUE(settle());

    // Returns -1 when the state manager knows nothing about the path, which keeps "no state" apart
    // from the states it can report.
    const auto state_of = [&](const std::string& relative) {
        unsigned state = 0;
        int lock = 0;
        if (!state_manager::instance()->get_path_status(task_id, task_root + "/" + relative, state, lock)) return -1;
        return static_cast<int>(state);
    };
    const struct {
        const char* window;
        std::function<void()> turn_helpers_on;
    } windows[] = {
        {"older settings window",
         [&] {
             const serverconfig before = current();
             save_records records = unchanged(before);
             records.general.shell_helper = true;
             EXPECT_EQ(save(before, records).validated, 1);
         }},
        {"settings dialog",
         [] {
             SettingController* controller = SettingController::open(nullptr, 255, nullptr);
             ASSERT_NE(controller, nullptr);
             controller->show();
             QCheckBox* box = controller->settingWidget()->findChild<QCheckBox*>("toolCheck");
             ASSERT_NE(box, nullptr);
             // click() toggles the box, so a box that was already ticked would switch the helpers
             // off instead of on.
             ASSERT_FALSE(box->isChecked());
             box->click();
             controller->settingWidget()->window()->close();
             // Closing only schedules the deletion, and no event loop runs here to carry it out,
             // so the deferred deletions are delivered by hand.
             QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window);
        // A start with the helpers off, everything synced already: no entry gets a state.
        stop_engine();
        // The engine is stopped first, then the state manager is dropped with the states it holds.
        // Without this, the second window would find the states the first one led to and prove
        // nothing.
        state_manager::destroy_instance();
        // Needed on every pass, because the previous window left the helpers switched on.
        holder->set_helper(false, false);
        ASSERT_TRUE(holder->save());
        ASSERT_TRUE(start_engine()) << start_log;
        ASSERT_TRUE(settle());
        // The precondition of the whole check: if a state were already there, the expectations
        // after the switch would pass without it.
        ASSERT_EQ(state_of("a.txt"), -1);

        w.turn_helpers_on();

        // Asked straight after the switch with no settling in between, so the states must be there
        // by the time the switch returns. The folder itself needs one, not only the files.
        for (const char* relative : {"a.txt", "folder", "folder/b.txt"}) {
            SCOPED_TRACE(relative);
            EXPECT_EQ(state_of(relative), SyncStateSynchronised);
        }
        EXPECT_TRUE(current().helper);
    }
    // The same order as in the loop, so that neither a running engine nor leftover states reach
    // the next test.
    stop_engine();
    state_manager::destroy_instance();
}

// A single parameter value, so each test runs once, with its name suffix supplied by scheme_name.
INSTANTIATE_TEST_SUITE_P(Http, SaveSettingsThreadTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
