// Every setting changed through the settings dialog is in config.db when the program reads it
// again from scratch, and every other stored value is byte for byte what it was (secrets,
// which are sealed anew at each write, hold the same text once opened).

#include "core/system_helpers.h"
#include "core/registry_utils.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "filesystem/application_folders.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"
#include "settings_test_support.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// A stored value as SQLite holds it: its type and its bytes.
struct cell {
    // The type takes part in equality, so a NULL that became an empty string counts as a change
    // although both hold zero bytes.
    int type = SQLITE_NULL;
    std::string bytes;
    bool operator==(const cell& other) const { return type == other.type && bytes == other.bytes; }
};
using row = std::map<std::string, cell>;
using table = std::vector<row>;

// Steps through the whole table and keeps each row as a map from column name to cell. The rowid
// order makes two readings comparable index by index, which the tests rely on when they pair rows.
table read_table(sqlite3* db, const std::string& name) {
    table rows;
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves the statement null: the test is marked failed, the loop below is
    // skipped and finalizing null does nothing, so the caller gets an empty table.
    EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT * FROM " + name + " ORDER BY rowid").c_str(), -1, &statement, nullptr),
              SQLITE_OK)
        << name;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        row r;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            cell c;
            // The type has to be read before the blob: asking for a number's bytes converts it to
            // text, and SQLite leaves the reported type undefined after that. An integer 1080 is
            // thus kept as SQLITE_INTEGER with the bytes "1080".
            c.type = sqlite3_column_type(statement, i);
            const void* blob = sqlite3_column_blob(statement, i);
            // SQLite returns a null pointer for NULL and for a zero-length blob, which a
            // std::string must not be given. The length is asked after the blob, so it is that of
            // the converted value.
            c.bytes.assign(static_cast<const char*>(blob ? blob : ""), sqlite3_column_bytes(statement, i));
            r[sqlite3_column_name(statement, i)] = c;
        }
        rows.push_back(r);
    }
    sqlite3_finalize(statement);
    return rows;
}

// Reads the tables over a connection of its own, past both holders, so the result is what is
// stored and not what they keep in memory.
std::map<std::string, table> read_config_db() {
    dbtest::connection db(get_config_db_path());
    std::map<std::string, table> tables;
    for (const char* name : {"settings", "task", "SyncFolders", "eventnumber", "property", "version", "tasksync"})
        tables[name] = read_table(db, name);
    return tables;
}

// An empty cell stands for an empty secret and is not passed to unprotect_data. Bytes that cannot
// be opened fail the test here, so two unreadable secrets cannot pass as equal.
std::string opened(const cell& sealed) {
    std::string plain;
    if (!sealed.bytes.empty()) {
        EXPECT_TRUE(unprotect_data(sealed.bytes, plain));
    }
    return plain;
}

// The named widget; a missing one ends the test.
template <class T>
T* child(QWidget* parent, const char* name) {
    // The search goes through all descendants, so a page or the whole widget can be the parent.
    // Throwing lets GoogleTest report the missing name as a failure instead of crashing on a null
    // pointer.
    T* found = parent->findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

QToolButton* tab(SettingWidget* widget, int index) {
    QToolButton* button = widget->tabButton(index);
    if (!button) throw std::runtime_error("no tab " + std::to_string(index));
    return button;
}

TEST(SettingsRoundTripTest, ChangedSettingsAreStoredAndEverythingElseStaysByteForByte) {
    translations::instance()->load();
    configurationmanager* holder = configurationmanager::instance();
    // The id is 2^32 + 1, so a trip through a 32-bit integer anywhere would turn it into 1 and
    // show up in the comparison.
    holder->set_login_settings("platform.example", 8443, true, "4294967297", "alice", "access-token",
                               "refresh-token", true, "", proxyconfig(), false, true);
    lansyncconfig lan;
    lan.lansyncstatus = 2;
    lan.usemulticast = false;
    lan.lansyncport = 31001;
    holder->set_lan_sync_settings(lan);
    holder->set_locks_notifications(false);
    holder->set_os_trash(true);
    // Upload starts without a limit, to be changed in the dialog; the download cap of 5000 bytes
    // is not a whole number of KB/s and must survive the save as it is.
    holder->set_bandwidth_limits(false, 0, true, 5000);
    holder->set_helper(false, false);
    ASSERT_TRUE(holder->save());
    // 4294967301 is 2^32 + 5: cut to 32 bits it would be stored as 5.
    const int first = holder->add_task(kestro_test::make_temp_dir("one"), 4294967301LL, TwoWays, NoOverride);
    const int second = holder->add_task(kestro_test::make_temp_dir("two"), 12, OneWayFromServer, OverrideAuto);
    databasemanager* db = databasemanager::instance();
    db->addTaskSync(first, "remote", true);
    db->addTaskSync(second, "none", false);
    db->addProperty("someproperty", "kept");
    // The reference is taken after all the preparation and before the dialog exists, so each later
    // difference comes from the dialog or from the restart.
    const auto before = read_config_db();
    ASSERT_EQ(before.at("settings").size(), 1u);
    // The start-up box shows the entry on disk: here, as stored, on.
    set_autostart(true);

    SettingController* controller = SettingController::open(nullptr, 255, nullptr);
    ASSERT_NE(controller, nullptr);
    controller->show();
    SettingWidget* widget = controller->settingWidget();
    QWidget* general = widget->pages()->widget(0);
    // Each click flips its box; all four settings are expected to be off afterwards.
    for (const char* name : {"startupCheck", "notifCheck", "fileLockCheck", "errorCheck"})
        child<QCheckBox>(general, name)->click();
    tab(widget, 3)->click();
    QWidget* bandwidth = widget->pages()->widget(3);
    child<QCheckBox>(bandwidth, "uploadCheck")->click();
    QTest::keyClicks(child<QLineEdit>(bandwidth, "uploadInput"), "300");
    tab(widget, 4)->click();
    QWidget* proxy_page = widget->pages()->widget(4);
    child<QRadioButton>(proxy_page, "manualRadio")->click();
    child<QComboBox>(proxy_page, "protocolCombo")->setCurrentText("SOCKS5");
    // Host and port are typed as one text, which the page has to split at the colon: "socks.local"
    // and 1080 are checked apart below.
    child<QLineEdit>(proxy_page, "serverInput")->setText("socks.local:1080");
    child<QCheckBox>(proxy_page, "authCheck")->click();
    child<QLineEdit>(proxy_page, "userInput")->setText("proxy-user");
    child<QLineEdit>(proxy_page, "passInput")->setText("proxy-secret");
    child<QPushButton>(proxy_page, "validateBtn")->click();
    // The proxy is saved with the dialog open; closing it saves the other pages.
    ASSERT_TRUE(SettingController::isOpen());
    // Closing only schedules the deletion, and no event loop runs here to carry it out. The
    // deferred deletions are therefore delivered by hand before isOpen is asked.
    widget->window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(SettingController::isOpen());

    // The program starts again: both holders read config.db afresh.
    configurationmanager::destroy_instance();
    databasemanager::destroy_instance();
    serverconfig read;
    configurationmanager::instance()->get_config(&read);
    EXPECT_FALSE(read.startupLaunch);
    EXPECT_FALSE(read.transfersNotifications);
    EXPECT_FALSE(read.autoLock);
    EXPECT_FALSE(read.acceptReports);
    EXPECT_TRUE(read.limitUpload);
    // The page takes KB/s and the holder keeps bytes: 300 * 1024 = 307200.
    EXPECT_DOUBLE_EQ(read.maxUpload, 307200.0);
    EXPECT_TRUE(read.proxy.useproxy);
    EXPECT_FALSE(read.proxy.proxyauto);
    EXPECT_EQ(read.proxy.type, 4);
    EXPECT_EQ(read.proxy.host, "socks.local");
    EXPECT_EQ(read.proxy.port, 1080);
    EXPECT_EQ(read.proxy.user, "proxy-user");
    EXPECT_EQ(read.proxy.password, "proxy-secret");

    // Read after the new holder has loaded its configuration, so a value rewritten during that
    // start would be caught too.
    const auto after = read_config_db();
    // These columns must differ from before, so a widget whose change was dropped fails the test
    // as surely as a stray write to another column.
    const std::set<std::string> changed = {"startupLaunch", "transfersNotifications", "autoLock", "acceptReports",
                                           "maxUpload",     "useproxy",               "proxyhost", "proxyport",
                                           "proxytype",     "proxyuser",              "proxypass"};
    const std::set<std::string> sealed = {"access_token", "refresh_token"};
    ASSERT_EQ(after.at("settings").size(), 1u);
    const row& old_settings = before.at("settings")[0];
    const row& new_settings = after.at("settings")[0];
    // The walk follows the old columns: one that has vanished makes at() throw.
    for (const auto& [column, value] : old_settings) {
        if (changed.count(column)) {
            EXPECT_FALSE(new_settings.at(column) == value) << column;
            continue;
        }
        if (sealed.count(column)) {
            EXPECT_EQ(opened(new_settings.at(column)), opened(value)) << column;
        } else {
            EXPECT_TRUE(new_settings.at(column) == value) << column << ": \"" << value.bytes << "\" became \""
                                                          << new_settings.at(column).bytes << "\"";
        }
    }
    for (const auto& [name, rows] : before) {
        if (name == "settings") continue;
        // The assertion on the size protects the indexing in the next line.
        ASSERT_EQ(after.at(name).size(), rows.size()) << name;
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(after.at(name)[i] == rows[i]) << name << " row " << i;
    }
}

// Everything but the sealed secrets, byte for byte; the secrets by their opened text.
void expect_same_config_db(const std::map<std::string, table>& before, const std::map<std::string, table>& after) {
    // The proxy password belongs here, unlike in the test above, because this time it is meant to
    // keep its text while its bytes may change.
    const std::set<std::string> sealed = {"access_token", "refresh_token", "proxypass"};
    for (const auto& [name, rows] : before) {
        ASSERT_EQ(after.at(name).size(), rows.size()) << name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const auto& [column, value] : rows[i]) {
                const cell& now = after.at(name)[i].at(column);
                // The table is checked as well, so a column of the same name elsewhere would still
                // be compared byte for byte.
                if (name == "settings" && sealed.count(column)) {
                    EXPECT_EQ(opened(now), opened(value)) << column;
                } else {
                    EXPECT_TRUE(now == value) << name << "." << column << ": \"" << value.bytes << "\" became \""
                                              << now.bytes << "\"";
                }
            }
        }
    }
}

TEST(SettingsRoundTripTest, OpeningAndClosingChangesNothingStored) {
    translations::instance()->load();
    configurationmanager* holder = configurationmanager::instance();
    proxyconfig proxy;
    proxy.useproxy = true;
    proxy.type = 4;
    proxy.host = "socks.local";
    proxy.port = 1080;
    proxy.user = "proxy-user";
    proxy.password = "proxy-secret";
    holder->set_login_settings("platform.example", 443, true, "7", "bob", "token", "refresh", true, "", proxy, false,
                               true);
    // Caps that the page shows rounded: below 1 KB/s, and not a whole number of KB/s.
    holder->set_bandwidth_limits(true, 1000, true, 2600);
    holder->set_helper(false, false);
    ASSERT_TRUE(holder->save());
    holder->add_task(kestro_test::make_temp_dir("kept"), 31, TwoWays, NoOverride);
    const auto before = read_config_db();

    SettingController* controller = SettingController::open(nullptr, 255, nullptr);
    ASSERT_NE(controller, nullptr);
    controller->show();
    SettingWidget* widget = controller->settingWidget();
    // Each of the five pages is visited, so one that writes back its widgets merely because it was
    // shown is caught as well.
    for (int index = 0; index < 5; ++index) tab(widget, index)->click();
    widget->window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(SettingController::isOpen());

    configurationmanager::destroy_instance();
    databasemanager::destroy_instance();
    serverconfig read;
    configurationmanager::instance()->get_config(&read);
    // The caps are checked through the fresh holder too, as the program would use them, besides
    // the comparison of the stored cells.
    EXPECT_DOUBLE_EQ(read.maxUpload, 1000.0);
    EXPECT_DOUBLE_EQ(read.maxDownload, 2600.0);
    expect_same_config_db(before, read_config_db());
}

}  // namespace
