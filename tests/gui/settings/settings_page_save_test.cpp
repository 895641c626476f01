// Each page of the settings dialog takes effect while the dialog stays open, as the tray menu
// opens it: the General page as soon as a value changes, the Bandwidth and Local pages when
// their Save is pressed (enabled only while the page shows something not in force yet). And a
// speed limit saved while an upload to the emulator runs holds for that upload within a second
// or two, the window still open, as does one saved before the upload starts.

#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/transfer_test_support.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settings_dialog_services.h"
#include "gui/settings/settingwidget.h"
#include "platform/lan_interface.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/lan_manager.h"

#include "api/support/block_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

enum tab_index { general_tab = 0, bandwidth_tab = 3, local_tab = 6 };

template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

void flush_deletions() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A dialog a failed test left open would be the one the next test opens, with its edits.
void close_dialog_left_open() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->findChild<SettingWidget*>() && top->isVisible()) top->close();
    flush_deletions();
}

// The dialog as the tray's Settings entry opens it.
SettingWidget* open_from_main_menu() {
    seam<settings_dialog>::get()->open_all_pages();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<SettingWidget*>(); found && top->isVisible()) return found;
    return nullptr;
}

// That page, shown by its tab.
QWidget* show_page(SettingWidget* widget, int index) {
    QToolButton* tab = widget->tabButton(index);
    if (!tab) throw std::runtime_error("no tab " + std::to_string(index));
    tab->click();
    return widget->pages()->currentWidget();
}

int free_udp_port() {
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context,
                                        boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    return socket.local_endpoint().port();
}

// How long the limiter holds a new upload's report back: 500 ms is the pace without a limit, 0
// a report the limit has counted.
int report_interval_of_upload() {
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    const int id = speed->start_transfer(1, "/probe.bin", 10000, transfer_upload);
    const int interval = speed->update_transfer_in_progress(id, 1000, true);
    speed->finish_transfer(id);
    speed->remove_transfers({id});
    return interval;
}

class PageSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load_language("en");
        plat::set_lan_interface_address("127.0.0.1");
        holder = configurationmanager::instance();
        holder->remove_all_tasks();
        holder->set_login_settings("platform.example", 8443, true, "42", "alice", "token", "refresh", true,
                                   "", proxyconfig(), false, true);
        holder->set_bandwidth_limits(false, 0, false, 0);
        holder->set_transfers_notifications(true);
        holder->set_accept_reports(true);
        holder->set_logging_level(loglevel::info);
        lansyncconfig lan;
        lan.lansyncport = free_udp_port();
        holder->set_lan_sync_settings(lan);
        ASSERT_TRUE(holder->save());
        logger::instance()->set_level(loglevel::info);
        install_settings_dialog_services();
    }
    void TearDown() override {
        flush_deletions();
        EXPECT_FALSE(SettingController::isOpen());
        close_dialog_left_open();
        seam<settings_dialog>::clear();
        lan_manager::instance()->stop();
        ConnectionSpeedManager::instance()->set_max_upload_speed(0);
        ConnectionSpeedManager::instance()->set_max_download_speed(0);
        logger::instance()->set_level(loglevel::info);
    }

    // What config.db holds now.
    serverconfig stored() {
        holder->reload();
        serverconfig c;
        holder->get_config(&c);
        return c;
    }

    configurationmanager* holder = nullptr;
};

// Each case: the page's edit, then (when the page has one) its Save, the dialog open all along;
// what config.db and the running client hold before the Save and after it.
TEST_F(PageSaveTest, EachPageTakesEffectWhileTheDialogStaysOpen) {
    struct page_case {
        const char* what;
        int tab;
        std::function<void(QWidget*)> edit;
        bool has_save;
        std::function<bool(const serverconfig&)> stored_as_edited;
        std::function<bool()> in_force;
    };
    const std::vector<page_case> cases{
        {"General: boxes and the log level, as soon as changed", general_tab,
         [](QWidget* page) {
             child<QCheckBox>(page, "notifCheck")->click();
             child<QCheckBox>(page, "errorCheck")->click();
             auto* levels = child<QComboBox>(page, "logLevelCombo");
             levels->setCurrentIndex(loglevel::debug);
             emit levels->activated(loglevel::debug);
         },
         false,
         [](const serverconfig& c) {
             return !c.transfersNotifications && !c.acceptReports && c.loggingLevel == loglevel::debug;
         },
         [] { return logger::instance()->level() == loglevel::debug; }},
        {"Bandwidth: 3000 KB/s up, when saved", bandwidth_tab,
         [](QWidget* page) {
             child<QCheckBox>(page, "uploadCheck")->click();
             child<QLineEdit>(page, "uploadInput")->setText("3000");
         },
         true, [](const serverconfig& c) { return c.limitUpload && c.maxUpload == 3000.0 * 1024; },
         [] { return report_interval_of_upload() == 0; }},
        {"Local: sharing on, when saved", local_tab,
         [](QWidget* page) { child<QCheckBox>(page, "cbLanActivate")->click(); }, true,
         [](const serverconfig& c) { return c.lansync.lansyncstatus == 2; },
         [] { return lan_manager::instance()->is_running(); }},
    };
    for (const page_case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingWidget* widget = open_from_main_menu();
        ASSERT_NE(widget, nullptr);
        QWidget* page = show_page(widget, c.tab);
        if (c.has_save) {
            EXPECT_FALSE(child<QPushButton>(page, "saveBtn")->isEnabled()) << "nothing to save yet";
        } else {
            EXPECT_EQ(page->findChild<QPushButton*>("saveBtn"), nullptr)
                << "a page whose changes hold at once";
        }
        c.edit(page);
        if (c.has_save) {
            auto* save = child<QPushButton>(page, "saveBtn");
            EXPECT_TRUE(save->isVisible());
            ASSERT_TRUE(save->isEnabled());
            EXPECT_FALSE(c.stored_as_edited(stored())) << "not before the Save";
            EXPECT_FALSE(c.in_force());
            save->click();
            EXPECT_FALSE(save->isEnabled()) << "what the page shows is in force";
        }
        EXPECT_TRUE(SettingController::isOpen());
        EXPECT_TRUE(widget->isVisible());
        EXPECT_TRUE(c.stored_as_edited(stored()));
        EXPECT_TRUE(c.in_force());
        widget->window()->close();
        flush_deletions();
        EXPECT_TRUE(c.stored_as_edited(stored())) << "closing keeps what was saved";
        EXPECT_TRUE(c.in_force());
    }
}

// Back and forth on one page: the Save offers itself only while the page differs from what is in
// force, and each Save puts the page's values in force, a removed limit included.
TEST_F(PageSaveTest, TheBandwidthSaveFollowsWhatIsInForce) {
    SettingWidget* widget = open_from_main_menu();
    ASSERT_NE(widget, nullptr);
    QWidget* page = show_page(widget, bandwidth_tab);
    auto* check = child<QCheckBox>(page, "downloadCheck");
    auto* input = child<QLineEdit>(page, "downloadInput");
    auto* save = child<QPushButton>(page, "saveBtn");
    check->click();
    EXPECT_FALSE(save->isEnabled()) << "ticked with no number: still no cap";
    input->setText("250");
    EXPECT_TRUE(save->isEnabled());
    save->click();
    EXPECT_TRUE(stored().limitDownload);
    EXPECT_DOUBLE_EQ(stored().maxDownload, 256000.0);
    input->setText("300");
    EXPECT_TRUE(save->isEnabled());
    input->setText("250");
    EXPECT_FALSE(save->isEnabled()) << "back to the cap in force";
    check->click();
    ASSERT_TRUE(save->isEnabled());
    save->click();
    EXPECT_FALSE(stored().limitDownload);
    widget->window()->close();
    flush_deletions();
}

// A whole upload through the engine's transfer thread to the emulator, started without a limit;
// the user opens the Bandwidth page and saves 1000 KB/s while it runs, then removes the limit.
class RunningUploadLimitTest : public enginetest::TransferTest {
protected:
    void SetUp() override {
        enginetest::TransferTest::SetUp();
        configurationmanager::instance()->set_bandwidth_limits(false, 0, false, 0);
        configurationmanager::instance()->save();
        install_settings_dialog_services();
    }
    void TearDown() override {
        close_dialog_left_open();
        seam<settings_dialog>::clear();
        ConnectionSpeedManager::instance()->set_max_upload_speed(0);
        enginetest::TransferTest::TearDown();
    }

    // The bytes the upload of that path has handed over so far, as its reporter counted them.
    static std::uint64_t sent(const std::string& path) {
        std::uint64_t bytes = 0;
        for (const auto& [key, records] : ConnectionSpeedManager::instance()->get_transfers())
            for (const transfer_record& record : records)
                if (record.path == path && record.direction == transfer_upload) bytes += record.transferred;
        return bytes;
    }

    // Lets the GUI run for that long.
    static void pump_for(int ms) {
        QElapsedTimer clock;
        clock.start();
        api_test::pump_while_not([&] { return clock.elapsed() >= ms; }, ms + 1000);
    }
};

TEST_P(RunningUploadLimitTest, ALimitSavedWhileTheWindowStaysOpenHoldsForTheRunningUpload) {
    constexpr std::size_t size = 32 * 1024 * 1024;
    constexpr double limit = 1000 * 1024;
    const std::string path = root_path + "/running.bin";
    const std::string content = api_test::random_content(size, 79);
    kestro_test::write_file(path, content);

    SettingWidget* widget = open_from_main_menu();
    ASSERT_NE(widget, nullptr);
    QWidget* page = show_page(widget, bandwidth_tab);

    // A looser limit in force from the start keeps the upload running, however fast the machine,
    // until the new one is saved.
    ConnectionSpeedManager::instance()->set_max_upload_speed(4 * limit);
    FileTransferThread upload;
    ASSERT_TRUE(upload.set_local_event(upload_event(path)));
    upload.start();
    ASSERT_TRUE(api_test::pump_while_not([&] { return sent(path) > 0 || upload.isFinished(); }));
    ASSERT_FALSE(upload.isFinished()) << "the upload ended before the limit could be saved";

    child<QCheckBox>(page, "uploadCheck")->click();
    child<QLineEdit>(page, "uploadInput")->setText("1000");
    child<QPushButton>(page, "saveBtn")->click();
    ASSERT_TRUE(SettingController::isOpen());
    QElapsedTimer since_save;
    since_save.start();

    // Within a second and a half the upload keeps to the limit: over the next three seconds at
    // most those seconds' bytes and the one second the limit lets through at once.
    pump_for(1500);
    const std::uint64_t held_from = sent(path);
    const qint64 held_from_ms = since_save.elapsed();
    pump_for(3000);
    const std::uint64_t held = sent(path) - held_from;
    const double held_seconds = static_cast<double>(since_save.elapsed() - held_from_ms) / 1000.0;
    ASSERT_FALSE(upload.isFinished()) << "the upload did not keep to the limit";
    EXPECT_LE(static_cast<double>(held), limit * (held_seconds + 1.0) + 256 * 1024)
        << held << " bytes in " << held_seconds << " s";
    // And it goes on at the limit rather than waiting for bytes sent before the limit.
    EXPECT_GE(static_cast<double>(held), limit * held_seconds / 4)
        << held << " bytes in " << held_seconds << " s";

    // The limit removed the same way, the rest goes at once.
    child<QCheckBox>(page, "uploadCheck")->click();
    child<QPushButton>(page, "saveBtn")->click();
    QElapsedTimer rest;
    rest.start();
    ASSERT_TRUE(api_test::pump_while_not([&] { return upload.isFinished(); }, 60000));
    upload.wait();
    thread_handoff::acquire(&upload);
    EXPECT_TRUE(upload.outcome());
    const double remaining_seconds_at_limit = static_cast<double>(size - held_from - held) / limit;
    EXPECT_LT(static_cast<double>(rest.elapsed()) / 1000.0, remaining_seconds_at_limit)
        << "the rest kept to the removed limit";
    const auto file = platform_file("running.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, size);
    EXPECT_EQ(file->hash, enginetest::md5_text(content));
    widget->window()->close();
    flush_deletions();
    EXPECT_FALSE(SettingController::isOpen());
}

// A user types 3000 KB/s, saves, and leaves the window open: a 30 MiB upload started then keeps
// to the cap. It lets one second of its bytes through at once, so the file takes the time of the
// rest at least; well short of twice that, it does not wait for more than it owes.
TEST_P(RunningUploadLimitTest, ThirtyMebibytesAfterACapTypedAndSavedTakeTheCappedTimeTheWindowOpen) {
    constexpr std::size_t size = 30 * 1024 * 1024;
    constexpr std::size_t limit = 3000 * 1024;
    const std::string path = root_path + "/capped.bin";
    const std::string content = api_test::random_content(size, 3000);
    kestro_test::write_file(path, content);

    SettingWidget* widget = open_from_main_menu();
    ASSERT_NE(widget, nullptr);
    QWidget* page = show_page(widget, bandwidth_tab);
    child<QCheckBox>(page, "uploadCheck")->click();
    child<QLineEdit>(page, "uploadInput")->setText("3000");
    child<QPushButton>(page, "saveBtn")->click();

    QElapsedTimer clock;
    clock.start();
    FileTransferThread upload;
    ASSERT_TRUE(upload.set_local_event(upload_event(path)));
    upload.start();
    ASSERT_TRUE(api_test::pump_while_not([&] { return upload.isFinished(); }, 60000));
    const qint64 took = clock.elapsed();
    upload.wait();
    thread_handoff::acquire(&upload);
    EXPECT_TRUE(upload.outcome());
    EXPECT_TRUE(SettingController::isOpen());
    EXPECT_TRUE(widget->isVisible());
    const qint64 capped_ms = static_cast<qint64>((size - limit) * 1000 / limit);
    EXPECT_GE(took, capped_ms) << "30 MiB at 3000 KB/s";
    EXPECT_LT(took, 2 * capped_ms) << "30 MiB at 3000 KB/s";
    const auto file = platform_file("capped.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, size);
    EXPECT_EQ(file->hash, enginetest::md5_text(content));
    widget->window()->close();
    flush_deletions();
    EXPECT_FALSE(SettingController::isOpen());
}

INSTANTIATE_TEST_SUITE_P(Plain, RunningUploadLimitTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
