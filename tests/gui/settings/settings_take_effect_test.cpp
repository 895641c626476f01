// What the settings dialog saves holds while the client runs: the speed limit reaches the
// running transfers' limiter and an upload to the emulator keeps to it, turning the file-manager
// icons on gives the entries synced already their state over the real command server and tells
// the watching extension to draw them again, and the start-up box shows and writes the autostart
// entry on disk.

#include "shellserver/shell_test_support.h"

#include "api/support/block_support.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/registry_utils.h"
#include "database/configurationmanager.h"
#include "engine/engine_seams.h"
#include "engine/transfer_test_support.h"
#include "support/forward_proxy_fixture.h"
#include "support/log_capture.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"
#include "platform/autostart.h"
#include "shellserver/shellserver_seams.h"
#include "transfers/connectionspeedmanager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QElapsedTimer>
#include <QLineEdit>

#include <stdexcept>

namespace {

using enginetest::add;
using enginetest::file_node;
using enginetest::folder_node;

template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

void flush_deletions() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class SettingsTakeEffectTest : public shelltest::ShellServerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        holder = configurationmanager::instance();
        holder->remove_all_tasks();
        // A settings row to write into, as a signed-in client has.
        holder->set_login_settings("platform.example", 8443, true, "42", "alice", "token", "refresh", true, "",
                                   proxyconfig(), false, true);
        holder->set_bandwidth_limits(false, 0, false, 0);
        holder->set_helper(false, false);
        holder->set_startup_launch(true);
        ASSERT_TRUE(holder->save());
    }
    void TearDown() override {
        flush_deletions();
        EXPECT_FALSE(SettingController::isOpen());
        ConnectionSpeedManager::instance()->set_max_upload_speed(0);
        ConnectionSpeedManager::instance()->set_max_download_speed(0);
        ShellServerTest::TearDown();
    }

    // The dialog as the main menu opens it; `edit` acts on it, then the user closes it.
    template <class Edit>
    void edit_and_close(Edit edit) {
        SettingController* controller = SettingController::open(nullptr, 255, nullptr);
        ASSERT_NE(controller, nullptr);
        controller->show();
        edit(controller->settingWidget());
        controller->settingWidget()->window()->close();
        flush_deletions();
    }

    configurationmanager* holder = nullptr;
};

// How long the limiter holds a running upload's report of that many bytes back: 500 ms is the
// pace without a limit, 0 a report the limit has counted.
int report_interval_of_upload(std::uint64_t bytes) {
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    const int id = speed->start_transfer(1, "/limited.bin", 10 * bytes, transfer_upload);
    const int interval = speed->update_transfer_in_progress(id, bytes, true);
    speed->finish_transfer(id);
    return interval;
}

TEST_F(SettingsTakeEffectTest, ASavedSpeedLimitReachesTheRunningTransfersAtOnce) {
    ASSERT_EQ(report_interval_of_upload(1000), 500) << "no limit to start with";
    const struct {
        const char* what;
        bool ticked;
        const char* typed;
        int interval;
    } cases[] = {
        {"3000 Ko/s", true, "3000", 0},
        {"limit removed", false, "3000", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        edit_and_close([&](SettingWidget* widget) {
            auto* check = child<QCheckBox>(widget, "uploadCheck");
            if (check->isChecked() != c.ticked) check->click();
            child<QLineEdit>(widget, "uploadInput")->setText(QString::fromLatin1(c.typed));
        });
        EXPECT_EQ(report_interval_of_upload(1000), c.interval);
    }
}

TEST_F(SettingsTakeEffectTest, TurningTheIconsOnShowsTheStatesOfEntriesSyncedAlready) {
    const std::string root = kestro_test::make_temp_dir("icons") + "/Sync";
    FolderInfo* local = folder_node(100, "Sync");
    FolderInfo* remote = folder_node(100, "Sync");
    for (FolderInfo* tree : {local, remote}) {
        add(tree, file_node(101, "a.txt"));
        FolderInfo* folder = folder_node(110, "folder");
        add(folder, file_node(111, "b.txt"));
        add(tree, folder);
    }
    // A configured task: a save with none clears the caches.
    ASSERT_EQ(holder->add_task(root, 100, TwoWays, OverrideAuto), 1);
    ASSERT_TRUE(holder->save());
    enginetest::install_task(1, root, local, remote);
    shelltest::touch(root + "/a.txt");
    shelltest::touch(root + "/folder/b.txt");
    install_engine_seams();
    install_shellserver_seams();
    // The task started while the icons were off: its states are an empty tree.
    state_manager::instance()->reset_task(1, root);
    start({shelltest::task(1, root)});
    const auto status = [&](const std::string& relative) {
        return shelltest::ask(port, QByteArray("get_status|") + (root + "/" + relative).c_str() + "\n");
    };
    ASSERT_EQ(status("a.txt"), "0 0\r\n");
    // The file manager's extension, watching the command server as it does while it runs.
    shelltest::watcher extension(port);
    ASSERT_TRUE(extension.connected());

    edit_and_close([](SettingWidget* widget) { child<QCheckBox>(widget, "toolCheck")->click(); });

    EXPECT_TRUE(extension.wait_for_lines({QStringLiteral("*")})) << "the file manager draws every icon again";
    for (const char* relative : {"a.txt", "folder/b.txt"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(status(relative), "1 1\r\n");
    }
}

TEST_F(SettingsTakeEffectTest, TheStartUpBoxShowsAndWritesTheAutostartEntry) {
    const QString entry = plat::autostart_entry_path(QString::fromStdString(APPLICATION_NAME));
    set_autostart(false);
    ASSERT_FALSE(QFileInfo::exists(entry));
    SettingController* controller = SettingController::open(nullptr, 255, nullptr);
    ASSERT_NE(controller, nullptr);
    controller->show();
    auto* box = child<QCheckBox>(controller->settingWidget(), "startupCheck");
    EXPECT_FALSE(box->isChecked()) << "the stored flag says on, but no entry is on disk";
    box->click();
    EXPECT_TRUE(QFileInfo::exists(entry)) << "written when the box is ticked";
    box->click();
    EXPECT_FALSE(QFileInfo::exists(entry)) << "removed when it is unticked";
    box->click();
    controller->settingWidget()->window()->close();
    flush_deletions();
    EXPECT_TRUE(QFileInfo::exists(entry));

    controller = SettingController::open(nullptr, 255, nullptr);
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(child<QCheckBox>(controller->settingWidget(), "startupCheck")->isChecked());
    controller->settingWidget()->window()->close();
    flush_deletions();
}

// The level chosen on the General page is the log's threshold as soon as the dialog closes, and
// is stored for the next start; the page shows the stored level when it opens again.
TEST_F(SettingsTakeEffectTest, TheLogLevelChosenOnTheGeneralPageHoldsAtOnce) {
    kestro_test::log_capture log(loglevel::info);
    const struct {
        const char* what;
        int level;
        bool debug_written;
        bool info_written;
    } cases[] = {
        {"warnings", loglevel::warn, false, false},
        {"debug", loglevel::debug, true, true},
        {"information", loglevel::info, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        edit_and_close([&](SettingWidget* widget) {
            auto* levels = child<QComboBox>(widget, "logLevelCombo");
            ASSERT_EQ(levels->count(), 7);
            levels->setCurrentIndex(c.level);
            emit levels->activated(c.level);
        });
        EXPECT_EQ(logger::instance()->level(), c.level);
        holder->reload();
        serverconfig stored;
        holder->get_config(&stored);
        EXPECT_EQ(stored.loggingLevel, c.level);
        const std::string debug_line = std::string("a debug line after saving ") + c.what;
        const std::string info_line = std::string("an information line after saving ") + c.what;
        logger::instance()->log(debug_line, loglevel::debug);
        logger::instance()->log(info_line, loglevel::info);
        const std::string text = log.text();
        EXPECT_EQ(text.find(debug_line) != std::string::npos, c.debug_written);
        EXPECT_EQ(text.find(info_line) != std::string::npos, c.info_written);

        SettingController* again = SettingController::open(nullptr, 255, nullptr);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(child<QComboBox>(again->settingWidget(), "logLevelCombo")->currentIndex(), c.level);
        again->settingWidget()->window()->close();
        flush_deletions();
    }
}

// Transfers through the engine's transfer thread to the emulator, after the limit was saved in
// the dialog: the limit holds for the next transfer, without a restart. A limit lets at most one
// second of its bytes pass at once, whenever it was set: a file of n seconds of the limit takes
// n - 1 seconds at least, under any load.
class SavedSpeedLimitTest : public enginetest::TransferTest {
protected:
    void TearDown() override {
        flush_deletions();
        ConnectionSpeedManager::instance()->set_max_upload_speed(0);
        ConnectionSpeedManager::instance()->set_max_download_speed(0);
        enginetest::TransferTest::TearDown();
    }

    // The Bandwidth page as the user fills it, then the dialog closed.
    static void save_limit(const char* direction, bool ticked, const char* typed) {
        SettingController* controller = SettingController::open(nullptr, 255, nullptr);
        ASSERT_NE(controller, nullptr);
        controller->show();
        auto* check = child<QCheckBox>(controller->settingWidget(), (std::string(direction) + "Check").c_str());
        if (check->isChecked() != ticked) check->click();
        child<QLineEdit>(controller->settingWidget(), (std::string(direction) + "Input").c_str())
            ->setText(QString::fromLatin1(typed));
        controller->settingWidget()->window()->close();
        flush_deletions();
    }

    // The least time a transfer of that size takes at that limit, in milliseconds.
    static qint64 least_ms(std::size_t size, std::size_t limit_bytes) {
        return static_cast<qint64>((size - limit_bytes) * 1000 / limit_bytes);
    }
};

TEST_P(SavedSpeedLimitTest, AnUploadAfterTheSaveKeepsToTheLimit) {
    constexpr std::size_t limit = 100 * 1024;
    const struct {
        const char* what;
        bool ticked;
        std::size_t size;
        bool limited;
    } cases[] = {
        {"100 Ko/s saved", true, 300 * 1024, true},
        // Far more than one second of the limit: held to it, it would take 11 s.
        {"limit removed", false, 1200 * 1024, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        save_limit("upload", c.ticked, "100");
        const std::string name = "limited-" + std::to_string(++round) + ".bin";
        const std::string content = api_test::random_content(c.size, static_cast<unsigned>(round));
        kestro_test::write_file(root_path + "/" + name, content);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(run_upload(upload_event(root_path + "/" + name)));
        const qint64 took = clock.elapsed();
        const auto sent = platform_file(name);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->size, c.size);
        if (c.limited)
            EXPECT_GE(took, least_ms(c.size, limit));
        else
            EXPECT_LT(took, least_ms(c.size, limit));
    }
}

// A download reports what curl read at once, a megabyte and more: the limit holds for every byte.
TEST_P(SavedSpeedLimitTest, ADownloadAfterTheSaveKeepsToTheLimit) {
    constexpr std::size_t limit = 500 * 1024;
    constexpr std::size_t size = 3000 * 1024;
    const struct {
        const char* what;
        bool ticked;
        bool limited;
    } cases[] = {
        {"500 Ko/s saved", true, true},
        {"limit removed", false, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        save_limit("download", c.ticked, "500");
        ++round;
        const auto file = remote_file("down-" + std::to_string(round) + ".bin",
                                      api_test::random_content(size, static_cast<unsigned>(round)));
        ASSERT_TRUE(file);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(run_download(download_event(*file)));
        const qint64 took = clock.elapsed();
        EXPECT_EQ(QFileInfo(QString::fromStdString(root_path + "/" + file->name)).size(), static_cast<qint64>(size));
        if (c.limited)
            EXPECT_GE(took, least_ms(size, limit));
        else
            EXPECT_LT(took, least_ms(size, limit));
    }
}

// A proxy saved in the Proxy page holds for the running session at once: the transfers started
// after the save go through it, and after "None" is saved they go direct again.
class SavedProxyTest : public enginetest::TransferTest {
protected:
    void TearDown() override {
        flush_deletions();
        configurationmanager::instance()->set_proxy_settings(proxyconfig());
        serverconfig direct;
        configurationmanager::instance()->get_config(&direct);
        apimanager::instance()->apply_proxy(direct);
        enginetest::TransferTest::TearDown();
    }

    // The dialog as the tray menu opens it, the Proxy page filled and saved.
    static void save_proxy(const char* mode, const QString& server) {
        SettingController* controller = SettingController::open(nullptr, 255, nullptr);
        ASSERT_NE(controller, nullptr);
        controller->show();
        SettingWidget* widget = controller->settingWidget();
        widget->tabButton(4)->click();
        child<QRadioButton>(widget, mode)->click();
        if (!server.isEmpty()) {
            child<QComboBox>(widget, "protocolCombo")->setCurrentText("HTTP");
            child<QLineEdit>(widget, "serverInput")->setText(server);
        }
        child<QPushButton>(widget, "validateBtn")->click();
        flush_deletions();
        EXPECT_FALSE(SettingController::isOpen());
    }

    // The upload of a new file; whether the proxy relayed a request for it.
    bool upload_went_through(const kestro_test::ForwardProxy& relay, const std::string& name) {
        const std::size_t before = relay.relayed().size();
        kestro_test::write_file(root_path + "/" + name, "sent after the save: " + name);
        EXPECT_TRUE(run_upload(upload_event(root_path + "/" + name)));
        EXPECT_TRUE(platform_file(name));
        return relay.relayed().size() > before;
    }

    // Saved, the proxy reaches the session within its resolution's time.
    static bool session_goes_through(const kestro_test::ForwardProxy& relay, bool through) {
        return api_test::pump_while_not(
            [&] {
                const std::size_t before = relay.relayed().size();
                apimanager::instance()->get_api().get_account_infos();
                return (relay.relayed().size() > before) == through;
            },
            30000);
    }
};

TEST_P(SavedProxyTest, TransfersAfterTheSaveTakeTheProxyWithoutARestart) {
    kestro_test::ForwardProxy relay;
    ASSERT_FALSE(upload_went_through(relay, "before.txt")) << "no proxy to start with";
    const struct {
        const char* what;
        const char* mode;
        QString server;
        bool through;
    } cases[] = {
        {"manual HTTP proxy saved", "manualRadio", QString("127.0.0.1:%1").arg(relay.port()), true},
        {"no proxy saved", "noProxyRadio", QString(), false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        save_proxy(c.mode, c.server);
        ASSERT_TRUE(session_goes_through(relay, c.through));
        EXPECT_EQ(upload_went_through(relay, "after-" + std::to_string(++round) + ".txt"), c.through);
    }
}

INSTANTIATE_TEST_SUITE_P(Plain, SavedProxyTest, ::testing::Values(false), api_test::scheme_name);

INSTANTIATE_TEST_SUITE_P(Plain, SavedSpeedLimitTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
