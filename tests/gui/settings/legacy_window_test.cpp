// The older settings window: its build, the tabs the connection state switches, where it
// stands beside the tray, and its save: a pending save is refused, showing and closing stores
// nothing, a save of unrelated settings keeps the LAN settings, a refused configuration lock
// restores the tabs. The first synchronisation of added tasks is chosen against the emulator.

#include "legacy_test_texts.h"
#include "api/support/call_support.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/taskmanager.h"
#include "filesystem/application_folders.h"
#include "gui/foundation/gui_services.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/foundation/trayarrow.h"
#include "gui/settings/added_task_priorities.h"
#include "gui/settings/bandwidthtabsettings.h"
#include "gui/settings/folderstabsettings.h"
#include "gui/settings/generaltabsettings.h"
#include "gui/settings/legacy_settings_services.h"
#include "gui/settings/proxypanel.h"
#include "gui/settings/proxytabsettings.h"
#include "gui/settings/servicetabsettings.h"
#include "gui/settings/syncdirectiondialog.h"
#include "gui/settings/tessalyconnectionheader.h"
#include "gui/settings/tessalysettingswindow.h"
#include "gui/settings/tasklist.h"
#include "gui/settings/tessalytabmenu.h"
#include "gui/settings/userinfospanel.h"
#include "gui/settings/usertabsettings.h"
#include "gui/settings/window_placement.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using kestro::connectionstate::connection_state;

// Drives the settings window through its accessors, clicks and signals, and checks the effect in
// the widgets or in the stored configuration. The saving tests share a fixture that writes a known
// configuration to disk and installs this recorder through the message_boxes seam, so a message
// box is answered at once and its request kept. A started save ends later, through the event loop:
// those tests emit the click, wait until saveRunning() is false, then reload the configuration
// before comparing. The placement and direction tests call plain functions with fixed numbers. The
// priority tests run the chooser on a live client, with a lambda standing in for the question.
class recording_boxes : public message_boxes {
public:
    bool run(const message_box_request& request) override {
        requests.push_back(request);
        return answer;
    }
    std::vector<message_box_request> requests;
    // Every request gets this same value until a test sets another one.
    bool answer = false;
};

TEST(LegacySettingsWindowTest, BuildsItsFrameButtonsAndFourTabs) {
    TessalySettingsWindow window(nullptr);
    EXPECT_EQ(window.objectName(), "TessalySettingsWindow");
    EXPECT_EQ(window.size(), QSize(440, 460));
    EXPECT_EQ(window.windowTitle(), "Kestrova Derav - Parameters");
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    // The container covers 405 x 425 pixels counted from the window's corner, which leaves 35
    // pixels free at the right and at the bottom of the 440 x 460 window.
    EXPECT_EQ(window.findChild<QWidget*>("MainContainer")->geometry(), QRect(5, 5, 400, 420));
    EXPECT_EQ(window.header()->objectName(), "HeaderBlock");
    EXPECT_EQ(window.saveButton()->toolTip(), "Save changes to application settings");
    EXPECT_EQ(window.backTextButton()->text(), "Cancel and return to transfers");
    // The text button may take what the save button leaves of 360 pixels, so the expected limit
    // follows the save button's actual width.
    EXPECT_EQ(window.backTextButton()->maximumWidth(), 360 - window.saveButton()->width());

    TessalyTabMenu* menu = window.tabMenu();
    ASSERT_EQ(menu->count(), 6);
    EXPECT_EQ(menu->currentIndex(), 0);
    using tab = TessalySettingsWindow::tab;
    // Ties each enumerator to its index and its page. The lists of enabled flags in the connection
    // state test rely on the same order, so moving a tab means changing both.
    const struct {
        tab which;
        int index;
        QWidget* page;
    } pages[] = {{tab::general, 0, window.generalTab()},     {tab::user, 1, window.userTab()},
                 {tab::folders, 2, window.foldersTab()},     {tab::bandwidth, 3, window.bandwidthTab()},
                 {tab::proxy, 4, window.proxyTab()},         {tab::service, 5, window.serviceTab()}};
    for (const auto& p : pages) {
        EXPECT_EQ(window.tabIndex(p.which), p.index);
        EXPECT_EQ(menu->page(p.index), p.page);
    }
}

TEST(LegacySettingsWindowTest, TheBackButtonsAndEscapeHideTheWindow) {
    TessalySettingsWindow window(nullptr);
    window.show();
    window.activateWindow();
    // The key is sent only once the window is active, because handling that depends on focus, such
    // as a shortcut, would not react before.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    window.show();
    window.backTextButton()->click();
    EXPECT_FALSE(window.isVisible());
    window.show();
    // The signal is emitted directly, so this checks the connection to clicked() and not the
    // button's own mouse handling.
    emit window.backButton()->clicked();
    EXPECT_FALSE(window.isVisible());
}

TEST(LegacySettingsWindowTest, TheGeneralTabsUpdateRequestLeavesThroughTheWindow) {
    TessalySettingsWindow window(nullptr);
    int asked = 0;
    QObject::connect(&window, &TessalySettingsWindow::updateDllButtonClicked, [&asked] { ++asked; });
    // One signal from the tab must leave the window exactly once; a connection made twice would
    // count 2.
    emit window.generalTab()->updateDllButtonClicked();
    EXPECT_EQ(asked, 1);
}

// Reads the enabled flag from the pages themselves, in index order, so position i of the result
// belongs to tabIndex i.
std::vector<bool> enabled_tabs(const TessalySettingsWindow& window) {
    std::vector<bool> result;
    for (int i = 0; i < window.tabMenu()->count(); ++i) result.push_back(window.tabMenu()->page(i)->isEnabled());
    return result;
}

TEST(LegacySettingsWindowTest, ConnectionStatesSwitchTheTabs) {
    using namespace kestro::connectionstate;
    TessalySettingsWindow window(nullptr);
    // General, User, Folders, Bandwidth, Proxy, Service.
    const std::vector<bool> all{true, true, true, true, true, true};
    // Only the User tab stays usable in disconnect_mode.
    const std::vector<bool> offline{false, true, false, false, false, false};
    // In the disconnected state only the Folders tab is off.
    const std::vector<bool> signed_out{true, true, false, true, true, true};

    // While the engine starts, connected-like states are ignored; the others apply.
    window.getConnexionState(connected);
    // An ignored state is not remembered either: the last state is still the initial one.
    EXPECT_EQ(window.lastConnectionState(), disconnected);
    window.getConnexionState(disconnect_mode);
    EXPECT_EQ(enabled_tabs(window), offline);
    // Neither the tabs nor the last state may move here, since the engine has not yet reported
    // that it is ready.
    window.getConnexionState(connected_paused);
    EXPECT_EQ(enabled_tabs(window), offline);
    EXPECT_EQ(window.lastConnectionState(), disconnect_mode);

    // From here on the connected states apply: the same call that was ignored at the top of the
    // test now enables all six tabs.
    window.getInitialisationDone();
    window.getConnexionState(connected);
    EXPECT_EQ(enabled_tabs(window), all);
    window.getConnexionState(disconnect_mode);
    EXPECT_EQ(enabled_tabs(window), offline);
    // The disabled current tab hands the selection on to the User tab, the one left.
    EXPECT_EQ(window.tabMenu()->currentIndex(), window.tabIndex(TessalySettingsWindow::tab::user));
    window.getConnexionState(disconnected);
    EXPECT_EQ(enabled_tabs(window), signed_out);
    window.getConnexionState(connected_no_task);
    EXPECT_EQ(enabled_tabs(window), all);
}

TEST(LegacySettingsWindowTest, LeavingTheOfflineStateRefreshesTheUserTabAndResetsTheFoldersTab) {
    using namespace kestro::connectionstate;
    // Another test in the same process may have left a client behind; dropping it keeps the panel
    // checked below independent of the test order.
    apimanager::destroy_instance();
    // The window is never shown in this test, so the panel is judged by isHidden(): isVisible() is
    // false for every child of a window that is not shown.
    TessalySettingsWindow window(nullptr);
    window.getInitialisationDone();
    window.getConnexionState(disconnect_mode);
    // The text and the extra row are leftovers planted while offline. The change to connected must
    // replace the one and remove the other.
    window.foldersTab()->messageLabel()->setText(QStringLiteral("stale"));
    window.foldersTab()->taskList()->addNewTask();
    window.getConnexionState(connected);
    // The client is not connected here: the user tab shows the account panel.
    EXPECT_FALSE(window.userTab()->accountPanel()->isHidden());
    EXPECT_EQ(window.foldersTab()->messageLabel()->text().toStdString(), "Loading remote data...");
    EXPECT_EQ(window.foldersTab()->taskList()->count(), 0);
}

TEST(WindowPlacementTest, EachTaskbarEdgeGivesItsCornerAndArrow) {
    const QRect screen(0, 0, 1920, 1080);  // right 1919, bottom 1079
    const QSize window(440, 460);
    const QPoint tray(1800, 1060);
    // The rows differ in where the available area gives way to the taskbar: edge 1 at the top, 2
    // at the left, 3 at the right, 4 at the bottom, and 0 with the whole screen available. For
    // edge 4 the window stands at x = 1919 - 440 + 11 = 1490 and y = 1039 - 460 + 1 = 580, and the
    // arrow starts at 1800 - 1490 - 33 = 277 inside it. QRect's right and bottom are one less than
    // position plus size, hence 1919 and 1039.
    const struct {
        int edge;
        QRect available;
        QPoint position;
        int direction;
        bool shown;
        QRect arrow;
    } cases[] = {
        {0, screen, {1919 - 440 + 1, 1079 - 460 - 30}, 2, false, {}},
        {1, {0, 40, 1920, 1040}, {1919 - 440 + 11, 41}, 0, true, {1800 - 1490 - 31, 6, 39, 10}},
        {2, {60, 0, 1860, 1080}, {61, 1079 - 460 + 11}, 2, true, {6, 1060 - 630 - 31, 10, 39}},
        {3, {0, 0, 1860, 1080}, {1859 - 440 + 1, 1079 - 460 + 11}, 3, true, {425, 1060 - 630 - 31, 10, 39}},
        {4, {0, 0, 1920, 1040}, {1919 - 440 + 11, 1039 - 460 + 1}, 1, true, {1800 - 1490 - 33, 445, 39, 10}},
    };
    for (const auto& c : cases) {
        const window_placement placement = place_beside_tray(c.edge, screen, c.available, window, tray);
        EXPECT_EQ(placement.position, c.position) << c.edge;
        EXPECT_EQ(placement.arrow_direction, c.direction) << c.edge;
        EXPECT_EQ(placement.arrow_shown, c.shown) << c.edge;
        // The edge 0 row has no arrow, so its empty rectangle is only a filler and is not
        // compared.
        if (c.shown) {
            EXPECT_EQ(placement.arrow_geometry, c.arrow) << c.edge;
        }
    }
    // An anchor far from the window keeps the arrow 15 pixels inside its side.
    const window_placement far = place_beside_tray(4, screen, {0, 0, 1920, 1040}, window, QPoint(0, 1060));
    // Without the limit the arrow would start at 0 - 1490 - 33 = -1523, far left of the window.
    EXPECT_EQ(far.arrow_geometry.left(), 15);
}

TEST(LegacySettingsWindowTest, EveryShowPlacesTheWindowAgainWithOneArrow) {
    TessalySettingsWindow window(nullptr);
    QObject hub;
    window.setMainWindow(&hub);
    // Three rounds, so an arrow created on each show would leave three children instead of one.
    for (int i = 0; i < 3; ++i) {
        window.show();
        window.hide();
    }
    EXPECT_EQ(window.findChildren<TrayArrow*>().size(), 1);
    EXPECT_EQ(window.trayArrow(), window.findChild<TrayArrow*>());
}

TEST(LegacySettingsWindowTest, TheWindowCreationAtStartUpBuildsOneHiddenWindowBesideTheHub) {
    install_gui_services();
    install_legacy_settings_window();
    QObject hub;
    const auto tray = seam<tray_windows>::get();
    ASSERT_TRUE(tray);
    tray->create_settings_window(&hub);
    // The repeated call must find the first window and build no second one.
    tray->create_settings_window(&hub);
    std::vector<TessalySettingsWindow*> windows;
    // The call hands nothing back to the test, so the window is looked up among the application's
    // top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TessalySettingsWindow*>(widget)) windows.push_back(window);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(windows[0]->isVisible());
    // The test deletes the window itself; otherwise it would stay among the top-level widgets and
    // be counted by a later search.
    delete windows[0];
}

// ---- saving ----

QByteArray digest_of(const QString& path) {
    QFile file(path);
    // An unreadable file gives an empty array. A real digest has 32 bytes even for an empty file,
    // so callers can tell the two apart.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A stored configuration with values a window must not disturb.
class LegacySaveTest : public ::testing::Test {
protected:
    // Runs before each test because the configuration holder is one shared instance: whatever an
    // earlier test stored is overwritten here.
    void SetUp() override {
        configurationmanager* holder = configurationmanager::instance();
        holder->remove_all_tasks();
        holder->set_login_settings("platform.example", 443, true, "42", "alice", "token", "refresh", true, "",
                                   proxyconfig(), false, true);
        lansyncconfig lan;
        lan.lansyncstatus = 3;
        lan.usemulticast = false;
        lan.multicastaddress = "239.255.0.77";
        lan.lansyncport = 31337;
        holder->set_lan_sync_settings(lan);
        // The bandwidth tab shows this limit as 2, so a save that wrote the shown number back
        // would lose the rest of 2600.
        holder->set_bandwidth_limits(true, 2600, false, 0);
        holder->set_transfers_notifications(false);
        holder->set_config_locked(false);
        holder->set_startup_launch(false);
        holder->set_os_trash(false);
        holder->set_platform_trash(false);
        holder->set_locks_notifications(false);
        // The tests read back after a reload, so the starting values must be on disk and not only
        // in memory. A failure here keeps the test body from running.
        ASSERT_TRUE(holder->save());
        boxes = std::make_shared<recording_boxes>();
        // The fixture keeps its own pointer to the recorder, through which the tests read the
        // requests.
        seam<message_boxes>::install(boxes);
    }

    static serverconfig stored() {
        // Without the reload, values that were set in memory but not saved would pass for stored
        // ones.
        configurationmanager::instance()->reload();
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        return config;
    }

    static void wait_for_save(TessalySettingsWindow& window) {
        // Waiting with qWaitFor runs the event loop, which the end of the save needs in order to
        // reach the window. On a timeout the ASSERT leaves only this helper: the test is marked as
        // failed but continues after the call.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.saveRunning(); }, 20000));
    }

    std::shared_ptr<recording_boxes> boxes;
};

TEST_F(LegacySaveTest, ASaveOfAnUnrelatedSettingKeepsLanSpeedLimitsAndHiddenFlagsAsStored) {
    TessalySettingsWindow window(nullptr);
    window.show();
    // The unchecked box shows that the tab took over the stored false, so the click below turns it
    // to true.
    EXPECT_FALSE(window.generalTab()->transfersNotificationsBox()->isChecked());
    EXPECT_EQ(window.bandwidthTab()->uploadField()->text(), "2");
    window.generalTab()->transfersNotificationsBox()->click();
    emit window.saveButton()->clicked();
    EXPECT_TRUE(window.saveRunning());
    wait_for_save(window);
    EXPECT_FALSE(window.isVisible());  // the validated save hides the window

    // Only transfersNotifications may differ from what SetUp stored.
    const serverconfig config = stored();
    EXPECT_TRUE(config.transfersNotifications);
    EXPECT_EQ(config.lansync.lansyncstatus, 3);
    EXPECT_FALSE(config.lansync.usemulticast);
    EXPECT_EQ(config.lansync.multicastaddress, "239.255.0.77");
    EXPECT_EQ(config.lansync.lansyncport, 31337);
    EXPECT_TRUE(config.limitUpload);
    // The full 2600 must survive although the field shows 2.
    EXPECT_EQ(config.maxUpload, 2600);
    EXPECT_FALSE(config.osTrash);
    EXPECT_FALSE(config.kvTrash);
    EXPECT_FALSE(config.locksNotifications);
}

TEST_F(LegacySaveTest, ASecondSaveWhileOneRunsOnlySaysSo) {
    TessalySettingsWindow window(nullptr);
    window.show();
    emit window.saveButton()->clicked();
    ASSERT_TRUE(window.saveRunning());
    // The first thread's end reaches the window only through its event loop, not yet run.
    emit window.saveButton()->clicked();
    ASSERT_EQ(boxes->requests.size(), 1u);
    EXPECT_EQ(boxes->requests[0].title.toStdString(), "Warning");
    EXPECT_TRUE(boxes->requests[0].text.startsWith("The previous save of the settings is not complete."));
    EXPECT_TRUE(boxes->requests[0].no_cancel);
    // The running save is allowed to end before the window is destroyed at the end of the test.
    wait_for_save(window);
}

TEST_F(LegacySaveTest, ShowingAndClosingTheWindowChangesNothingStored) {
    const QString file = QString::fromStdString(get_config_db_path());
    const QByteArray before = digest_of(file);
    // If the file could not be read, both digests would be empty and the final comparison would
    // pass without having compared anything.
    ASSERT_FALSE(before.isEmpty());
    {
        // The inner scope destroys the window before the second digest, so anything written on
        // destruction would be noticed as well.
        TessalySettingsWindow window(nullptr);
        window.show();
        window.tabMenu()->selectTab(window.tabIndex(TessalySettingsWindow::tab::bandwidth), true);
        window.tabMenu()->selectTab(window.tabIndex(TessalySettingsWindow::tab::proxy), true);
        window.backTextButton()->click();
    }
    EXPECT_EQ(digest_of(file), before);
}

TEST_F(LegacySaveTest, ARefusedLockRestoresTheTabsAndSavesNothing) {
    TessalySettingsWindow window(nullptr);
    window.show();
    window.generalTab()->configLockBox()->click();          // asks to lock: credentials needed
    window.generalTab()->transfersNotificationsBox()->click();
    // The credential dialog runs modally: its own event loop drives this timer, which closes it.
    QTimer poll;
    // The timer fires every 20 milliseconds. Until a dialog is open the cast gives null and
    // nothing happens, so the exact moment of its opening does not matter.
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    poll.start(20);
    // This returns only after the dialog has closed, so the timer has to be started before it.
    emit window.saveButton()->clicked();
    poll.stop();
    EXPECT_FALSE(window.saveRunning());
    EXPECT_FALSE(window.generalTab()->configLockBox()->isChecked());
    // The second change was not the refused one, yet it is taken back too: the refusal drops all
    // the edits, not just the lock.
    EXPECT_FALSE(window.generalTab()->transfersNotificationsBox()->isChecked());
    const serverconfig config = stored();
    EXPECT_FALSE(config.isConfigLocked);
    EXPECT_FALSE(config.transfersNotifications);
}

// ---- the first synchronisation of added tasks ----

class AddedTaskPrioritiesTest : public api_test::CallTest {};

TEST_P(AddedTaskPrioritiesTest, EmptySidesDecideAloneAndOnlyFullSidesAsk) {
    const std::int64_t empty_remote = make_folder(root, "empty");
    const std::int64_t full_remote = make_folder(root, "full");
    ASSERT_NE(empty_remote, 0);
    ASSERT_NE(full_remote, 0);
    ASSERT_TRUE(upload_from_elsewhere("a.txt", "content", full_remote));

    const QString base = QDir::homePath() + "/tasks";
    QDir().mkpath(base + "/empty_local");
    QDir().mkpath(base + "/full_local");
    std::ofstream(base.toStdString() + "/full_local/b.txt") << "local";

    // The entry's priority is left at its default; the chooser has to fill it in.
    auto entry = [](const QString& local, std::int64_t remote) {
        TaskListEntry e;
        e.local_folder = local.toStdString();
        e.remote_folder_id = remote;
        return e;
    };
    std::vector<TaskListEntry> added{
        entry(base + "/full_local", empty_remote),   // remote empty: merge, no question
        entry(base + "/empty_local", full_remote),   // local empty: the platform's content comes down
        entry(base + "/full_local", full_remote),    // both full: asked
        entry(base + "/full_local", 987654321),      // not listable: counts as empty on its own
        entry(base + "/missing", full_remote),       // unreadable local folder: counts as empty
    };
    std::vector<std::string> asked;
    // The chooser writes each priority into the vector itself and reports through its result
    // whether the save may go on.
    const bool kept = choose_added_task_priorities(added, client, [&asked](const std::string& path) {
        asked.push_back(path);
        return 2;  // the platform wins
    });
    ASSERT_TRUE(kept);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (base + "/full_local").toStdString());
    EXPECT_EQ(added[0].init_sync_priority, None);
    EXPECT_EQ(added[1].init_sync_priority, Local);
    EXPECT_EQ(added[2].init_sync_priority, Remote);
    // The unknown remote id gives the same result as the empty remote folder in the first entry,
    // without a question.
    EXPECT_EQ(added[3].init_sync_priority, None);
    EXPECT_EQ(added[4].init_sync_priority, Local);
}

TEST_P(AddedTaskPrioritiesTest, ACancelledQuestionAbandonsTheSave) {
    const std::int64_t full_remote = make_folder(root, "full");
    ASSERT_TRUE(upload_from_elsewhere("a.txt", "content", full_remote));
    const QString local = QDir::homePath() + "/cancelled";
    QDir().mkpath(local);
    std::ofstream(local.toStdString() + "/b.txt") << "local";
    TaskListEntry first;
    first.local_folder = local.toStdString();
    first.remote_folder_id = full_remote;
    // The same full pair twice: each entry asks on its own, so there are two questions. The first
    // answer is 5 and the second 0.
    std::vector<TaskListEntry> added{first, first};
    int questions = 0;
    EXPECT_FALSE(choose_added_task_priorities(added, client, [&questions](const std::string&) {
        return ++questions == 1 ? 5 : 0;
    }));
    EXPECT_EQ(questions, 2);
    // The first entry keeps the priority from answer 5 although the call returned false. The
    // vector may be partly filled after a cancel, so a caller must not save it.
    EXPECT_EQ(added[0].init_sync_priority, Export);
}

TEST(PriorityOfDirectionTest, MapsEachAnswer) {
    // Answer 0, the one that abandons the save in the test above, maps to -1 instead of a
    // priority.
    EXPECT_EQ(priority_of_direction(0), -1);
    EXPECT_EQ(priority_of_direction(1), None);
    EXPECT_EQ(priority_of_direction(2), Remote);
    EXPECT_EQ(priority_of_direction(3), Local);
    EXPECT_EQ(priority_of_direction(4), Import);
    EXPECT_EQ(priority_of_direction(5), Export);
}

// TEST_P bodies run only through an instantiation; without this line neither of the priority tests
// would run.
INSTANTIATE_TEST_SUITE_P(Http, AddedTaskPrioritiesTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
