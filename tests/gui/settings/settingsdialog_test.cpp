// The settings dialog and its pages, offscreen, on the real configuration database: which pages
// open, what each page shows and writes, what closing writes (and what it leaves alone).

#include "app/service_unit.h"
#include "core/registry_utils.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "filesystem/application_folders.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/stylesheetdialog.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/bandwidthsettings.h"
#include "gui/settings/foldersettings.h"
#include "gui/settings/generalsettings.h"
#include "gui/settings/proxysettings.h"
#include "gui/settings/servicesettings.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settings_dialog_services.h"
#include "gui/settings/settingwidget.h"
#include "gui/settings/usersettings.h"
#include "platform/service_host.h"
#include "settings_test_support.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "support/stand_in_program.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

#include <functional>

namespace {

// The named widget; a missing one ends the test.
template <class T>
T* child(QWidget* parent, const char* name) {
    // findChild searches the whole subtree by object name, so a test can hand over a page or a
    // container and reach nested widgets.
    T* found = parent->findChild<T*>(name);
    // A gtest ASSERT needs a function returning void, so a helper that returns the widget throws
    // instead, and gtest reports the exception as a failure of the running test.
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

// Checks the button for null so that callers can chain calls on the result. The indexes follow the
// page order: 0 general, 1 user, 2 folders, 3 bandwidth, 4 proxy, 5 service.
QToolButton* tab(SettingWidget* widget, int index) {
    QToolButton* button = widget->tabButton(index);
    if (!button) throw std::runtime_error("no tab " + std::to_string(index));
    return button;
}

// deleteLater() waits for control to return to an event loop, and these test bodies mostly run
// without one. Sending the DeferredDelete events by hand, for a null receiver meaning every
// object, makes closed dialogs really go away before the next check.
void flush_deletions() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Gives each test the same saved configuration to start from and checks afterwards that no dialog
// was left open. The tests change the process-wide configuration manager, so anything SetUp does
// not reset can carry over from one test to the next.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        holder = configurationmanager::instance();
        // The manager is shared by the tests of the process, so tasks added by an earlier test
        // would otherwise show up in the task counts and in the folder list.
        holder->remove_all_tasks();
        holder->set_login_settings("platform.example", 8443, true, "42", "alice", "token", "refresh", true, "",
                                   proxyconfig(), false, true);
        holder->set_bandwidth_limits(false, 0, false, 0);
        // These switches start on, so a single click on a check box gives a false that differs
        // from the starting value and proves the write.
        holder->set_startup_launch(true);
        holder->set_transfers_notifications(true);
        holder->set_auto_lock(true);
        holder->set_accept_reports(true);
        holder->set_locks_notifications(true);
        holder->set_helper(false, false);
        // A failed assertion here keeps the test body from running. Saving now also settles
        // config.db on disk, which one test compares byte for byte.
        ASSERT_TRUE(holder->save());
        // The autostart entry is kept apart from the configuration record, so it is set here as
        // well to agree with the start-up choice above.
        set_autostart(true);
    }
    void TearDown() override {
        // A dialog closed at the end of a test may still be waiting for its deletion, so the queue
        // is emptied before asking whether one is open. A dialog left over would make the next
        // open() return null.
        flush_deletions();
        EXPECT_FALSE(SettingController::isOpen());
    }

    // Fills a fresh record from the manager, so a test sees what actually reached it and not the
    // working record a page is editing.
    serverconfig current() {
        serverconfig c;
        holder->get_config(&c);
        return c;
    }

    // The dialog as the main menu opens it, shown.
    SettingController* open_all() {
        // The null record makes the dialog edit the current configuration; tests that pass a
        // record get a dialog editing that one. The result is null while another dialog is open,
        // hence the check before show().
        SettingController* controller = SettingController::open(nullptr, 255, nullptr);
        if (controller) controller->show();
        return controller;
    }
    // Closes it as the user does with the window's close button.
    void close_window(SettingController* controller) {
        // The setting widget sits inside a top-level window, and closing that window is what
        // writes the pages' values. After the flush the dialog counts as closed, so callers do not
        // touch the controller again.
        QWidget* window = controller->settingWidget()->window();
        window->close();
        flush_deletions();
    }

    // The shared instance, not owned by the fixture.
    configurationmanager* holder = nullptr;
};

TEST_F(SettingsDialogTest, TheMainMenuOpensEveryPageOnGeneralAndOneDialogAtATime) {
    SettingController* controller = open_all();
    ASSERT_NE(controller, nullptr);
    SettingWidget* widget = controller->settingWidget();
    EXPECT_NE(qobject_cast<StyleSheetDialog*>(widget->window()), nullptr);
    // Covers tabs 0 to 4; tab 5, the service, depends on whether a record was passed and has its
    // own test.
    for (int index = 0; index < 5; ++index) EXPECT_TRUE(tab(widget, index)->isEnabled()) << index;
    EXPECT_TRUE(tab(widget, 0)->isChecked());
    EXPECT_EQ(widget->pages()->currentWidget()->objectName(), "GeneralSettingWidget");
    EXPECT_EQ(tab(widget, 3)->text(), QString::fromStdString(translations::instance()->tr("SETTINGS_BANDWIDTH")));

    // The same request that succeeded above gives null while the first dialog lives. After the
    // close below it succeeds again, which shows that closing releases the single place.
    EXPECT_EQ(SettingController::open(nullptr, 255, nullptr), nullptr);
    tab(widget, 4)->click();
    EXPECT_EQ(widget->pages()->currentWidget()->objectName(), "ProxySettingWidget");
    close_window(controller);
    EXPECT_FALSE(SettingController::isOpen());

    SettingController* again = open_all();
    ASSERT_NE(again, nullptr);
    close_window(again);
}

// Six tab names are wider than the dialog's 400 pixels in some languages: the dialog grows so
// that none is cut and every tab lies inside the window.
TEST_F(SettingsDialogTest, EveryTabNameFitsInEveryLanguage) {
    // load_language() switches the shared translations before the dialog is built, so the tabs are
    // measured with that language's texts.
    for (const char* code : {"fr", "en", "de", "es", "pt", "cn"}) {
        SCOPED_TRACE(code);
        translations::instance()->load_language(code);
        SettingController* controller = open_all();
        ASSERT_NE(controller, nullptr);
        SettingWidget* widget = controller->settingWidget();
        QWidget* window = widget->window();
        // Lets the pending layout and resize events run; the widths read below would otherwise be
        // those from before the layout.
        QApplication::processEvents();
        for (int index = 0; index < 6; ++index) {
            QToolButton* button = tab(widget, index);
            // The advance is measured in the button's own font. A button narrower than this would
            // cut its name.
            const int text_width = button->fontMetrics().horizontalAdvance(button->text());
            EXPECT_GE(button->width(), text_width) << button->text().toStdString();
            // Maps the button's right edge into window coordinates. A button starting at 340 and
            // 80 wide ends at 420, which would fail in a window 400 wide.
            EXPECT_LE(button->mapTo(window, QPoint(button->width(), 0)).x(), window->width())
                << button->text().toStdString();
        }
        close_window(controller);
    }
    // The same call as in SetUp, because the loop leaves the shared translations on its last
    // language, cn.
    translations::instance()->load();
}

TEST_F(SettingsDialogTest, TheSetupEditsItsOwnRecordThroughTheProxyPageAlone) {
    const std::string config_db = get_config_db_path();
    // The bytes of the file are kept, so the comparison at the end catches a write of any kind,
    // not just a changed proxy.
    const std::string before = kestro_test::read_file(config_db);
    serverconfig record;
    // The record says no autostart while the entry on disk is switched on, so the entry can only
    // end up off if saving applied the record's choice.
    record.startupLaunch = false;
    set_autostart(true);
    // Passing a record makes the dialog edit it in place, so it has to outlive the dialog. This
    // combination of page flags leaves the first four tabs disabled and opens straight on the
    // proxy page.
    SettingController* controller = SettingController::open(nullptr, 16 | 32 | 256, &record);
    ASSERT_NE(controller, nullptr);
    controller->show();
    SettingWidget* widget = controller->settingWidget();
    for (int index = 0; index < 4; ++index) EXPECT_FALSE(tab(widget, index)->isEnabled()) << index;
    EXPECT_TRUE(tab(widget, 4)->isEnabled());
    EXPECT_EQ(widget->pages()->currentWidget()->objectName(), "ProxySettingWidget");

    QWidget* page = widget->pages()->currentWidget();
    // click() goes through the same signals as a user's click, so the page reacts as it would in
    // use.
    child<QRadioButton>(page, "manualRadio")->click();
    // The one field holds host and port together; saving splits it at the colon into "proxy.local"
    // and 3128.
    child<QLineEdit>(page, "serverInput")->setText("proxy.local:3128");
    // Saving the proxy page also closes the dialog, so no close_window() follows, just the flush.
    child<QPushButton>(page, "validateBtn")->click();
    flush_deletions();
    EXPECT_FALSE(SettingController::isOpen());
    EXPECT_TRUE(record.proxy.useproxy);
    EXPECT_EQ(record.proxy.host, "proxy.local");
    EXPECT_EQ(record.proxy.port, 3128);
    // The record's start-up choice reached the autostart entry; nothing reached the holder.
    EXPECT_FALSE(is_autostart_enabled());
    // SetUp stored no proxy, so a true here would mean that the record's edit had leaked into the
    // current configuration.
    EXPECT_FALSE(current().proxy.useproxy);
    EXPECT_EQ(kestro_test::read_file(config_db), before);
}

TEST_F(SettingsDialogTest, ClosingWritesThePagesValuesAndNothingElse) {
    // The task, the LAN values and the lock notifications are things no page edits here. They are
    // given recognisable values so that a close that wrote back defaults would be noticed.
    const int task = holder->add_task(kestro_test::make_temp_dir("task"), 77, TwoWays, NoOverride);
    lansyncconfig lan;
    lan.lansyncstatus = 3;
    lan.lansyncport = 30999;
    holder->set_lan_sync_settings(lan);
    // Turned against the value from SetUp, so the check at the end cannot pass on the starting
    // value.
    holder->set_locks_notifications(false);
    ASSERT_TRUE(holder->save());

    SettingController* controller = open_all();
    ASSERT_NE(controller, nullptr);
    SettingWidget* widget = controller->settingWidget();
    QWidget* general = widget->pages()->widget(0);
    // In the record, notifCheck stands for transfersNotifications, errorCheck for acceptReports
    // and fileLockCheck for autoLock.
    child<QCheckBox>(general, "notifCheck")->click();
    child<QCheckBox>(general, "errorCheck")->click();
    child<QCheckBox>(general, "fileLockCheck")->click();
    child<QCheckBox>(general, "fileLockCheck")->click();  // twice: unchanged
    child<QCheckBox>(general, "startupCheck")->click();
    tab(widget, 3)->click();
    QWidget* bandwidth = widget->pages()->widget(3);
    child<QCheckBox>(bandwidth, "downloadCheck")->click();
    // The field is in KB and the record in bytes: 100 becomes 100 * 1024 = 102400.
    child<QLineEdit>(bandwidth, "downloadInput")->setText("100");
    close_window(controller);

    const serverconfig after = current();
    EXPECT_FALSE(after.transfersNotifications);
    EXPECT_FALSE(after.acceptReports);
    EXPECT_TRUE(after.autoLock);
    EXPECT_FALSE(after.startupLaunch);
    // The start-up choice has two homes, the record and the autostart entry, and closing must
    // bring both to the same value.
    EXPECT_FALSE(is_autostart_enabled());
    EXPECT_TRUE(after.limitDownload);
    EXPECT_DOUBLE_EQ(after.maxDownload, 102400.0);
    EXPECT_FALSE(after.limitUpload);
    // What no page edits keeps its value.
    EXPECT_FALSE(after.locksNotifications);
    EXPECT_EQ(after.lansync.lansyncstatus, 3);
    EXPECT_EQ(after.lansync.lansyncport, 30999);
    // Stops here on a wrong count, because the next line reads the first element.
    ASSERT_EQ(after.tasks.size(), 1u);
    EXPECT_EQ(after.tasks[0].id, task);
    EXPECT_EQ(after.access_token, "token");
}

TEST_F(SettingsDialogTest, BandwidthCapsShowRoundAndNeverOverflow) {
    struct shown {
        bool limited;
        double stored;
        int kb;
    };
    // The stored bytes are divided by 1024 and cut to a whole number: 256000 gives 250 and 2600
    // gives 2. A cap above zero but below 1 KB, such as 1000, shows as 1, so it does not look like
    // no cap. Without a limit the result is 0 whatever is stored, and a huge value stops at the
    // largest cap.
    for (const shown& s : std::vector<shown>{{false, 256000, 0},
                                             {true, 256000, 250},
                                             {true, 2600, 2},
                                             {true, 1000, 1},
                                             {true, 0, 0},
                                             {true, 1e15, max_speed_limit_kb}})
        EXPECT_EQ(speed_limit_to_kb(s.limited, s.stored), s.kb) << s.stored;

    serverconfig working;
    working.limitUpload = true;
    working.maxUpload = 2600;
    working.limitDownload = true;
    working.maxDownload = 1000;
    QWidget parent;
    // The controller is built directly on a local record, without the dialog, so an edit can be
    // read from the record at once. Being declared after the record and the parent, it is
    // destroyed before them.
    BandwidthSettingController controller(&working, &parent);
    QWidget* page = controller.widget();
    auto* upload_check = child<QCheckBox>(page, "uploadCheck");
    auto* upload = child<QLineEdit>(page, "uploadInput");
    EXPECT_TRUE(upload_check->isChecked());
    EXPECT_TRUE(upload->isEnabled());
    EXPECT_EQ(upload->text(), "2");
    EXPECT_EQ(child<QLineEdit>(page, "downloadInput")->text(), "1");
    // The unit in the user's language, not the French one in every language.
    const std::string language_before = translations::instance()->language();
    // The page already exists when the language changes, so its labels must follow the change and
    // not just read the language once.
    translations::instance()->set_language("en");
    for (const char* unit : {"label_3", "label_4"})
        EXPECT_EQ(child<QLabel>(page, unit)->text(), "KB/s");
    translations::instance()->set_language(language_before);
    // Shown, not edited: the stored caps stay exactly as they were.
    EXPECT_DOUBLE_EQ(working.maxUpload, 2600.0);
    EXPECT_DOUBLE_EQ(working.maxDownload, 1000.0);

    upload->clear();
    // Types the keys one by one, so the record passes through 1 and 10 before it holds the cap for
    // 100.
    QTest::keyClicks(upload, "100");
    EXPECT_TRUE(working.limitUpload);
    EXPECT_DOUBLE_EQ(working.maxUpload, 102400.0);
    // Unticking drops the limit but keeps the number in the disabled field, so that ticking again
    // can bring it back.
    upload_check->click();
    EXPECT_FALSE(working.limitUpload);
    EXPECT_EQ(upload->text(), "100");
    EXPECT_FALSE(upload->isEnabled());
    upload_check->click();
    upload->clear();
    // The box is ticked but the field is empty, and an empty field counts as no limit.
    EXPECT_FALSE(working.limitUpload);
    // The largest number the field takes while typing is held to the largest cap.
    upload->setText("9999999");
    EXPECT_TRUE(working.limitUpload);
    // 9999999 KB would be 10239998976 bytes, so the value is held to the largest cap.
    EXPECT_DOUBLE_EQ(working.maxUpload, static_cast<double>(max_speed_limit_kb) * 1024.0);
    // 4294967295 is the largest unsigned 32-bit number; the largest cap in bytes has to stay
    // within it.
    EXPECT_LE(working.maxUpload, 4294967295.0);
}

TEST_F(SettingsDialogTest, ProxyPageShowsParsesAndSaves) {
    // One case: the proxy stored before the page opens, the edit made on it, whether saving is
    // then possible and what it must store. The last field is not looked at when saving is
    // disabled.
    struct row {
        const char* name;
        proxyconfig stored;
        std::function<void(QWidget*)> edit;
        bool save_enabled;
        proxyconfig saved;
    };
    // Builds a manual proxy. The types used below are 1 for the protocol shown by default, 4 for
    // SOCKS5 and 6 for PAC; 9 matches no known protocol.
    auto manual = [](int type, const char* host, int port, const char* user = "", const char* pass = "") {
        proxyconfig p;
        p.useproxy = true;
        p.type = type;
        p.host = host;
        p.port = port;
        p.user = user;
        p.password = pass;
        return p;
    };
    proxyconfig automatic;
    automatic.useproxy = automatic.proxyauto = true;
    auto set_server = [](const char* text) {
        // The returned function keeps just the pointer, which stays valid because the callers pass
        // string literals.
        return [text](QWidget* page) {
            page->findChild<QRadioButton*>("manualRadio")->click();
            page->findChild<QLineEdit*>("serverInput")->setText(text);
        };
    };
    // The rows fix how the server field is read. The host is the part before the first colon and
    // the port the part after the last, so "a:b:8080" gives "a" and 8080. A missing port, or one
    // above 65535 such as 70000, is stored as 0 and can still be saved. An empty host disables
    // saving.
    const std::vector<row> rows = {
        {"stored automatic, saved again", automatic, [](QWidget*) {}, true, automatic},
        {"stored SOCKS5 with a user", manual(4, "socks.local", 1080, "u", "p"), [](QWidget*) {}, true,
         manual(4, "socks.local", 1080, "u", "p")},
        {"no port", proxyconfig(), set_server("host"), true, manual(1, "host", 0)},
        {"a port without host", proxyconfig(), set_server(":8080"), false, proxyconfig()},
        {"two colons", proxyconfig(), set_server("a:b:8080"), true, manual(1, "a", 8080)},
        {"a port beyond the largest", proxyconfig(), set_server("host:70000"), true, manual(1, "host", 0)},
        {"manual without server", proxyconfig(), set_server(""), false, proxyconfig()},
        {"a script address", proxyconfig(),
         [](QWidget* page) {
             page->findChild<QRadioButton*>("manualRadio")->click();
             // With PAC the field is an address, not host and port: the text is stored whole, its
             // ":81" included, and the port stays 0.
             page->findChild<QComboBox*>("protocolCombo")->setCurrentText("PAC");
             page->findChild<QLineEdit*>("serverInput")->setText("http://conf.local:81/proxy.pac");
         },
         true, manual(6, "http://conf.local:81/proxy.pac", 0)},
        {"authentication without password", proxyconfig(),
         [](QWidget* page) {
             page->findChild<QRadioButton*>("manualRadio")->click();
             page->findChild<QLineEdit*>("serverInput")->setText("host:1");
             // Once authentication is ticked, a user name alone is not enough; the empty password
             // keeps the save button disabled.
             page->findChild<QCheckBox*>("authCheck")->click();
             page->findChild<QLineEdit*>("userInput")->setText("u");
         },
         false, proxyconfig()},
        {"an unknown stored protocol keeps the shown one", manual(9, "h", 2), [](QWidget*) {}, true,
         manual(1, "h", 2)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        serverconfig working;
        working.proxy = r.stored;
        QWidget parent;
        ProxySettingController controller(&working, &parent);
        // The page does not close anything itself but emits closed(), and the spy checks that one
        // save emits it exactly once.
        QSignalSpy closed(&controller, &ProxySettingController::closed);
        QWidget* page = controller.widget();
        parent.show();
        // Showing the page is what loads the stored proxy into its widgets, so the edit has to
        // come afterwards or it would be overwritten. The parent is shown first because a child is
        // not visible inside a hidden parent.
        page->show();
        r.edit(page);
        auto* save = child<QPushButton>(page, "validateBtn");
        EXPECT_EQ(save->isEnabled(), r.save_enabled);
        if (!r.save_enabled) continue;
        // For the unedited rows this is a round trip: what was loaded must come back equal, except
        // that the unknown type 9 is stored as 1, the protocol on display.
        save->click();
        EXPECT_EQ(closed.count(), 1);
        const proxyconfig& p = working.proxy;
        EXPECT_EQ(p.useproxy, r.saved.useproxy);
        EXPECT_EQ(p.proxyauto, r.saved.proxyauto);
        EXPECT_EQ(p.host, r.saved.host);
        EXPECT_EQ(p.port, r.saved.port);
        EXPECT_EQ(p.type, r.saved.type);
        EXPECT_EQ(p.user, r.saved.user);
        EXPECT_EQ(p.password, r.saved.password);
    }
}

TEST_F(SettingsDialogTest, ProxyPageShowsTheStoredChoiceAndLeavesApplicationSignalsAlone) {
    int focus_changes = 0;
    // Stands for a listener elsewhere in the program. The page's end must not cut connections to
    // the application object that are not its own.
    const auto watcher = QObject::connect(qApp, &QApplication::focusChanged, [&] { ++focus_changes; });
    serverconfig working;
    working.proxy.useproxy = true;
    working.proxy.type = 4;
    working.proxy.host = "socks.local";
    working.proxy.port = 1080;
    working.proxy.user = "u";
    working.proxy.password = "p";
    {
        QWidget parent;
        ProxySettingController controller(&working, &parent);
        QWidget* page = controller.widget();
        parent.show();
        page->show();
        EXPECT_TRUE(child<QRadioButton>(page, "manualRadio")->isChecked());
        EXPECT_EQ(child<QComboBox>(page, "protocolCombo")->currentText(), "SOCKS5");
        EXPECT_EQ(child<QLineEdit>(page, "serverInput")->text(), "socks.local:1080");
        EXPECT_TRUE(child<QCheckBox>(page, "authCheck")->isChecked());
        EXPECT_EQ(child<QLineEdit>(page, "passInput")->text(), "p");
        EXPECT_TRUE(child<QFrame>(page, "manualFrame")->isEnabled());
        EXPECT_TRUE(child<QFrame>(page, "authFrame")->isEnabled());
        // A choice not saved is replaced by the stored one when the page shows again.
        child<QRadioButton>(page, "noProxyRadio")->click();
        EXPECT_FALSE(child<QFrame>(page, "manualFrame")->isEnabled());
        // Hiding and showing again makes the page reload from the record, which still holds the
        // manual proxy because nothing was saved.
        page->hide();
        page->show();
        EXPECT_TRUE(child<QRadioButton>(page, "manualRadio")->isChecked());
        EXPECT_TRUE(child<QFrame>(page, "protocolFrame")->isEnabled());
        child<QPushButton>(page, "cancelBtn")->click();
        EXPECT_EQ(working.proxy.host, "socks.local");
    }
    // Emitted by hand so that the result does not depend on real focus. A count of 0 would mean
    // the watcher had been disconnected.
    emit qApp->focusChanged(nullptr, nullptr);
    EXPECT_EQ(focus_changes, 1);
    // The watcher refers to a local counter while the application object lives on, so the
    // connection must end with the test.
    QObject::disconnect(watcher);
}

TEST_F(SettingsDialogTest, CancelOnTheProxyPageClosesTheDialogAndKeepsTheOtherPagesEdits) {
    proxyconfig stored;
    // An automatic proxy is stored so that the unsaved "no proxy" choice below would be visible if
    // it were written.
    stored.useproxy = stored.proxyauto = true;
    holder->set_proxy_settings(stored);
    ASSERT_TRUE(holder->save());
    SettingController* controller = open_all();
    ASSERT_NE(controller, nullptr);
    SettingWidget* widget = controller->settingWidget();
    // An edit on another page, made before the cancel. Cancelling discards the proxy page's choice
    // alone, while the closing dialog still writes this one.
    child<QCheckBox>(widget->pages()->widget(0), "errorCheck")->click();
    tab(widget, 4)->click();
    QWidget* proxy = widget->pages()->widget(4);
    child<QRadioButton>(proxy, "noProxyRadio")->click();
    child<QPushButton>(proxy, "cancelBtn")->click();
    flush_deletions();
    EXPECT_FALSE(SettingController::isOpen());
    const serverconfig after = current();
    EXPECT_FALSE(after.acceptReports);
    EXPECT_TRUE(after.proxy.useproxy);
    EXPECT_TRUE(after.proxy.proxyauto);
}

TEST_F(SettingsDialogTest, LockingTheConfigurationAsksForAnAdministrator) {
    serverconfig working = current();
    QWidget parent;
    GeneralSettingController controller(&working, &parent);
    QWidget* page = controller.widget();
    auto* lock = child<QCheckBox>(page, "configLockCheck");
    {
        // Put in place before the click, because the request for credentials is answered while
        // click() runs. It refuses, and seen() then tells that the request was really made.
        settings_test::credential_answer refuse("", "", false);
        lock->click();
        EXPECT_TRUE(refuse.seen());
    }
    EXPECT_FALSE(lock->isChecked());
    // Closing the page is a point where values could be written, so the record is checked after it
    // and not just after the refusal.
    page->close();
    EXPECT_FALSE(working.isConfigLocked);
}

// The service mode acts on this computer's client, not on a record: its tab is there when the
// dialog edits the current configuration, and its buttons follow the user unit on disk.
TEST_F(SettingsDialogTest, TheServiceTabOpensFromTheMainMenuAndFollowsTheUnit) {
    const QString unit = QString::fromStdString(plat::service_unit_path());
    // Starts from a known state, since the buttons depend on whether this file exists. Removing a
    // missing file merely returns false.
    QFile::remove(unit);
    // The dialog as the main menu's Settings entry opens it.
    install_settings_dialog_services();
    // The call through the seam hands back no dialog, so it is looked for among the visible
    // top-level windows. The return type is spelled out because the two returns, a SettingWidget
    // pointer and nullptr, would not deduce to one type.
    const auto open_from_main_menu = []() -> SettingWidget* {
        seam<settings_dialog>::get()->open_all_pages();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = top->findChild<SettingWidget*>(); found && top->isVisible()) return found;
        return nullptr;
    };
    // The order matters: the first pass needs the file absent and the second one writes it.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "unit written" : "no unit");
        if (installed) {
            QDir().mkpath(QFileInfo(unit).path());
            kestro_test::write_file(unit.toStdString(), "[Unit]\n");
        }
        SettingWidget* widget = open_from_main_menu();
        ASSERT_NE(widget, nullptr);
        QToolButton* service = tab(widget, 5);
        EXPECT_TRUE(service->isEnabled());
        EXPECT_EQ(service->text(), QString::fromStdString(translations::instance()->tr("SETTINGS_SERVICE")));
        EXPECT_TRUE(tab(widget, 0)->isChecked());
        service->click();
        auto* page = qobject_cast<ServiceSettingWidget*>(widget->pages()->currentWidget());
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isVisible());
        // isVisible() is true only when the ancestors are visible too, so these checks need the
        // service page to be current in a shown dialog.
        EXPECT_EQ(page->activateButton()->isVisible(), !installed);
        EXPECT_EQ(page->deactivateButton()->isVisible(), installed);
        widget->window()->close();
        flush_deletions();
    }
    seam<settings_dialog>::clear();
    // The second pass left the file there; the activation below has to start without it.
    QFile::remove(unit);

    // Activation from the dialog without the user's systemd: the user is told, nothing is
    // written and the client goes on.
    struct accepting_boxes : message_boxes {
        // Accepts each question and keeps its text, so the tests can tell both what was asked and
        // how often.
        bool run(const message_box_request& request) override {
            asked.push_back(request.text);
            return true;
        }
        std::vector<QString> asked;
    };
    // Held here as well as in the seam, so that the recorded questions can still be read.
    auto boxes = std::make_shared<accepting_boxes>();
    seam<message_boxes>::install(boxes);
    kestro_test::stand_in_program systemctl{"systemctl"};
    systemctl.answer(1, "Failed to connect to bus");
    set_systemctl_program(systemctl.path);
    {
        SettingController* controller = open_all();
        ASSERT_NE(controller, nullptr);
        tab(controller->settingWidget(), 5)->click();
        auto* page =
            qobject_cast<ServiceSettingWidget*>(controller->settingWidget()->pages()->currentWidget());
        ASSERT_NE(page, nullptr);
        kestro_test::log_capture log;
        // Run in the application's loop: an end asked for would end it with 0.
        QTimer::singleShot(500, [] { QCoreApplication::exit(7); });
        // The click is delivered from inside the loop, because a request to quit made before
        // exec() has no effect on it.
        QTimer::singleShot(0, page->activateButton(), &QPushButton::click);
        EXPECT_EQ(QCoreApplication::exec(), 7) << "the client was ended";
        // The question comes before systemctl is tried, so it is recorded even though the
        // activation fails. The assertion protects the access to the first element.
        ASSERT_EQ(boxes->asked.size(), 1u);
        EXPECT_EQ(boxes->asked[0],
                  QString::fromStdString(translations::instance()->tr("TL_GUI_SERVICE_MESSAGE_BOX")));
        EXPECT_NE(log.text().find(translations::instance()->tr("TL_GUI_SERVICE_NO_USER_SYSTEMD")),
                  std::string::npos);
        EXPECT_FALSE(QFile::exists(unit));
        EXPECT_TRUE(page->activateButton()->isVisible());
        EXPECT_TRUE(SettingController::isOpen());
        close_window(controller);
    }

    // With the user's systemd there, the accepted activation starts the unit and ends the client
    // for the service to run it; the deactivation removes the unit and the client goes on.
    systemctl.answer(0, "");
    {
        SettingController* controller = open_all();
        ASSERT_NE(controller, nullptr);
        tab(controller->settingWidget(), 5)->click();
        auto* page =
            qobject_cast<ServiceSettingWidget*>(controller->settingWidget()->pages()->currentWidget());
        ASSERT_NE(page, nullptr);
        // Here the timer is just a way out, as success ends the loop with 0 long before 5 seconds.
        // It is a local object, so it dies with the block and cannot fire into a later loop.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(5000);
        QTimer::singleShot(0, page->activateButton(), &QPushButton::click);
        EXPECT_EQ(QCoreApplication::exec(), 0) << "the client was not ended";
        // The count runs on from the failed activation: one question then and one now.
        EXPECT_EQ(boxes->asked.size(), 2u);
        EXPECT_TRUE(QFile::exists(unit));
        EXPECT_EQ(systemctl.calls().back(), "--user enable --now kestrova-derav.service");
        // Ending the client only made exec() return; the dialog still exists in the test and has
        // to be closed.
        close_window(controller);
    }
    {
        SettingController* controller = open_all();
        ASSERT_NE(controller, nullptr);
        tab(controller->settingWidget(), 5)->click();
        auto* page =
            qobject_cast<ServiceSettingWidget*>(controller->settingWidget()->pages()->currentWidget());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->deactivateButton()->isVisible());
        // Clicked directly, without a loop, because deactivating does not end the client. The page
        // switches its buttons back within the click.
        page->deactivateButton()->click();
        EXPECT_FALSE(QFile::exists(unit));
        EXPECT_EQ(systemctl.calls().back(), "--user daemon-reload");
        EXPECT_TRUE(page->activateButton()->isVisible());
        EXPECT_FALSE(page->deactivateButton()->isVisible());
        EXPECT_EQ(boxes->asked.size(), 2u) << "the deactivation asks nothing";
        close_window(controller);
    }
    set_systemctl_program(std::string());
    // Left installed, it would go on accepting questions in later tests.
    seam<message_boxes>::clear();

    serverconfig record;
    // The same pages are requested as from the main menu; the record alone makes the difference
    // and disables the service tab.
    SettingController* setup = SettingController::open(nullptr, 255, &record);
    ASSERT_NE(setup, nullptr);
    setup->show();
    EXPECT_FALSE(tab(setup->settingWidget(), 5)->isEnabled());
    close_window(setup);
}

TEST_F(SettingsDialogTest, TheFoldersPageOpensTheConfiguredTask) {
    // Replaces the folder selection window and just notes which task it was asked to open.
    struct opened_task : folder_selection_window {
        void open_for_task(int task_id, QObject*) override { ids.push_back(task_id); }
        std::vector<int> ids;
    };
    serverconfig without_task = current();
    {
        FolderSettingController none(&without_task, nullptr);
        EXPECT_FALSE(child<QPushButton>(none.widget(), "configBtn")->isEnabled());
        // The controller was given no parent, so no other widget deletes the page.
        delete none.widget();
    }
    auto selection = std::make_shared<opened_task>();
    seam<folder_selection_window>::install(selection);
    // The task's id is whatever config.db gave it, here not 1.
    const std::string folder = kestro_test::make_temp_dir("first");
    // Adding a task and removing it uses up an id, so the next task gets a higher one. A page that
    // assumed task 1 would then be caught.
    holder->remove_task(holder->add_task(folder, 5, TwoWays, NoOverride));
    const int task = holder->add_task(folder, 6, TwoWays, NoOverride);
    ASSERT_GT(task, 1);
    SettingController* dialog = open_all();
    ASSERT_NE(dialog, nullptr);
    QWidget* page = dialog->settingWidget()->pages()->widget(2);
    auto* configure = child<QPushButton>(page, "configBtn");
    EXPECT_TRUE(configure->isEnabled());
    configure->click();
    EXPECT_EQ(selection->ids, std::vector<int>{task});
    close_window(dialog);

    // Every task is listed; the one chosen in the list is the one configured.
    const std::string other_folder = kestro_test::make_temp_dir("second");
    const int other = holder->add_task(other_folder, 8, TwoWays, NoOverride);
    ASSERT_GT(other, task);
    // A new dialog is opened because the task was added after the first one had read the
    // configuration.
    dialog = open_all();
    ASSERT_NE(dialog, nullptr);
    page = dialog->settingWidget()->pages()->widget(2);
    auto* listed = child<QListWidget>(page, "taskList");
    // Checked before the items are read, since item() gives null for a row that does not exist.
    ASSERT_EQ(listed->count(), 2);
    EXPECT_TRUE(listed->item(0)->text().startsWith(QString::fromStdString(folder)));
    EXPECT_TRUE(listed->item(1)->text().startsWith(QString::fromStdString(other_folder)));
    // Nothing of the platform is cached for these tasks yet.
    EXPECT_TRUE(listed->item(1)->text().endsWith(gui_text("TL_GUI_TASK_REMOTE_FOLDER_NOT_FOUND")));
    listed->setCurrentRow(1);
    child<QPushButton>(page, "configBtn")->click();
    // The list still holds the task from the first dialog, followed by the one chosen in row 1.
    EXPECT_EQ(selection->ids, (std::vector<int>{task, other}));
    close_window(dialog);
}

// The User page, opened from the main menu, shows the platform as its address is typed: with its
// port, unless the port is the scheme's own.
TEST_F(SettingsDialogTest, TheUserPageShowsThePlatformWithItsPort) {
    struct platform {
        const char* host;
        int port;
        bool ssl;
        const char* shown;
    };
    // The port is left out for 443 with ssl and 80 without; 8443 and 18443 are shown.
    for (const platform& p : {platform{"127.0.0.1", 18443, false, "http://127.0.0.1:18443"},
                              platform{"platform.example", 8443, true, "https://platform.example:8443"},
                              platform{"files.example.com", 443, true, "https://files.example.com"},
                              platform{"files.example.com", 80, false, "http://files.example.com"}}) {
        SCOPED_TRACE(p.shown);
        // Stored afresh for each row, and before the dialog opens, because the page shows the
        // configuration it was opened with.
        holder->set_login_settings(p.host, p.port, p.ssl, "42", "alice", "token", "refresh", true, "", proxyconfig(),
                                   false, true);
        ASSERT_TRUE(holder->save());
        SettingController* controller = open_all();
        ASSERT_NE(controller, nullptr);
        SettingWidget* widget = controller->settingWidget();
        tab(widget, 1)->click();
        QWidget* page = widget->pages()->currentWidget();
        ASSERT_EQ(page->objectName(), "UserSettingWidget");
        EXPECT_EQ(child<QLineEdit>(page, "addrInput")->text(), p.shown);
        close_window(controller);
    }
}

TEST_F(SettingsDialogTest, UserPageShowsTheAccountAndDoesNothingUnconfirmed) {
    const int task = holder->add_task(kestro_test::make_temp_dir("t"), 9, TwoWays, NoOverride);
    // Marks the first synchronisation as done, a state outside the configuration record that a
    // reset or repair going ahead could disturb.
    databasemanager::instance()->addTaskSync(task, "local", true);
    serverconfig working = current();
    QWidget parent;
    UserSettingController controller(&working, &parent);
    QWidget* page = controller.widget();
    EXPECT_EQ(child<QLineEdit>(page, "addrInput")->text(), "https://platform.example:8443");
    EXPECT_EQ(child<QLineEdit>(page, "idInput")->text(), "alice");
    EXPECT_TRUE(child<QLineEdit>(page, "idInput")->isReadOnly());
    // Refuses the questions that follow and records their texts. It must exist before the clicks,
    // which ask and get their answer before returning.
    settings_test::message_answer cancel(false);
    child<QPushButton>(page, "resetBtn")->click();
    child<QPushButton>(page, "repairBtn")->click();
    ASSERT_EQ(cancel.texts.size(), 2u);
    EXPECT_EQ(cancel.texts[0], QString::fromStdString(translations::instance()->tr("RESET_CONFIG")));
    EXPECT_EQ(cancel.texts[1], QString::fromStdString(translations::instance()->tr("REPAIR_CONFIG")));
    // Both refused: the task, its first synchronisation and the settings stay.
    ASSERT_EQ(current().tasks.size(), 1u);
    std::string priority;
    // Starts false, so a true afterwards can only have come from the database.
    bool synced = false;
    EXPECT_EQ(databasemanager::instance()->getTaskSync(task, priority, synced), 1);
    EXPECT_TRUE(synced);
    EXPECT_EQ(priority, "local");
}

}  // namespace

namespace {

TEST_F(SettingsDialogTest, TheReportButtonWaitsForTheUploadAndReportsItsFailure) {
    serverconfig working = current();
    QWidget parent;
    GeneralSettingController controller(&working, &parent);
    auto* report = child<QPushButton>(controller.widget(), "reportBtn");
    ASSERT_TRUE(report->isEnabled());
    report->click();
    // Disabled within the click itself, before any event is processed, so a second report cannot
    // be started while the first is on its way.
    EXPECT_FALSE(report->isEnabled());
    // The configured platform does not exist: the upload fails, and the user is told so.
    const QString failure = QString::fromStdString(translations::instance()->tr("REPORT_FAILURE_MSG"));
    QWidget* alert = nullptr;
    QElapsedTimer waited;
    waited.start();
    // The button coming back and the message appearing may happen in either order, so the loop
    // waits for both. The limit of two minutes turns a hang into a failure of the checks below.
    while ((!report->isEnabled() || !alert) && waited.elapsed() < 120000) {
        // Delivers the upload's result and the message window's events for up to 50 ms at a time,
        // and then the windows are looked through again.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* message = window->findChild<QLabel*>("message");
            // Name, visibility and text must all match, so that another message box is not taken
            // for the failure notice.
            if (window->objectName() == "MessageBox" && window->isVisible() && message && message->text() == failure)
                alert = window;
        }
    }
    EXPECT_TRUE(report->isEnabled());
    ASSERT_NE(alert, nullptr);
    // The message is a window of its own that the page's end need not take along, so the test
    // closes it and clears the pending deletions.
    alert->close();
    flush_deletions();
}

}  // namespace
