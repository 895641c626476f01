// The tray and the error list in front of a running client against the platform emulator: an
// outage that starts while the engine runs shows the client disconnected, and its end shows it
// working again; a pause the user chose shows as a pause; a certificate the client refuses
// shows as a row of the error list, which the tray menu opens; a symbolic link put in a watched
// folder shows as a row of the same list, which the popup's user panel opens; what the client
// refuses or skips is named in the popup and listed, each row saying why, until its cause is gone.

#include "api/apimanager.h"
#include "api/support/api_support.h"
#include "api/tls_failures.h"
#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/seam.h"
#include "engine/local_pipeline_support.h"
#include "engine/remote_pipeline_support.h"
#include "gui/foundation/guiupdater.h"
#include "gui/foundation/mainmenucontextwidget.h"
#include "gui/foundation/mainmenucontroller.h"
#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "gui/foundation/tessalymainwindow.h"
#include "gui/foundation/trayicon.h"
#include "gui/messages/error_rows.h"
#include "gui/messages/hub_windows_services.h"
#include "gui/messages/tessalyerrorslist.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "transfers/connectionspeedmanager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The pixels of an error's red (#D73F3F and its anti-aliased edges): the logo of a client at work.
int red_pixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128 && c.red() > 170 && c.green() < 110 && c.blue() < 110) ++count;
        }
    return count;
}

QImage tray_image() { return trayIcon()->icon().pixmap(32, 32).toImage(); }

QAction* tray_entry(const QString& text) {
    for (QAction* action : trayIcon()->contextMenu()->actions())
        if (action->text() == text) return action;
    return nullptr;
}

class TrayProgramTest : public enginetest::RemotePipelineTest {
protected:
    void TearDown() override {
        ConnectionSpeedManager::instance()->resume_all();
        enginetest::RemotePipelineTest::TearDown();
    }
};

TEST_P(TrayProgramTest, AnOutageWhileRunningShowsTheClientDisconnectedUntilThePlatformAnswers) {
    start();
    EventManager::instance()->setOutagePauses(100ms, 300ms);
    EventManager::setPollPause(100ms);
    TrayIcon::recreate();
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    const QString out_of_reach = QString::fromStdString(translations::instance()->tr("TL_GUI_TRAY_OUT_OF_REACH"));
    bob_file(top, "before.txt", "in step");
    ASSERT_TRUE(wait_until([&] { return content_of(local("before.txt")) == "in step"; }));
    ASSERT_NE(page->stateMessage()->text(), out_of_reach);
    ASSERT_GT(red_pixels(tray_image()), 0) << "a working client shows its logo";

    // Every request of the client's is cut without a reply.
    api_test::add_fault(*emulator, R"({"path":".*","close":true})");
    ASSERT_TRUE(wait_until([&] { return EventManager::instance()->platformOutOfReach(); }));
    EXPECT_TRUE(wait_until([&] {
        return page->stateMessage()->text() == out_of_reach && page->stateIconPath() == ":/icons/state-disconnected" &&
               red_pixels(tray_image()) == 0;
    })) << page->stateMessage()->text().toStdString();

    api_test::clear_faults(*emulator);
    EXPECT_TRUE(wait_until([&] {
        return page->stateMessage()->text() != out_of_reach && red_pixels(tray_image()) > 0;
    })) << page->stateMessage()->text().toStdString();
    bob_file(top, "after.txt", "back");
    EXPECT_TRUE(wait_until([&] { return content_of(local("after.txt")) == "back"; }));
}

// The session lost, and signing in again refused by a platform that answers: the engine waits its
// whole reconnection pause before the next attempt. The Disconnected popup offers "Try now",
// which signs in again at once.
TEST_P(TrayProgramTest, TryNowInTheDisconnectedPopupSignsInAgainAtOnce) {
    start();
    // The engine's own attempts wait a whole minute from the first: what is left is the button.
    EventManager::setReconnectPause(60s);
    const std::chrono::milliseconds saved_poll = EventManager::pollPause();
    EventManager::setPollPause(60s);
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    auto* try_now = page->findChild<QToolButton*>(QStringLiteral("tryNowBtn"));
    ASSERT_NE(try_now, nullptr) << "the popup offers no Try now";
    const QString disconnected = QString::fromStdString(translations::instance()->tr("TL_GUI_DISCONNECTED"));
    bob_file(top, "before.txt", "in step");
    ASSERT_TRUE(wait_until([&] { return content_of(local("before.txt")) == "in step"; }));
    EXPECT_TRUE(try_now->isHidden()) << "offered while connected";

    api_test::add_fault(*emulator, R"({"path":"/api/account","status":503})");
    api_test::clear_requests(*emulator);
    apimanager::instance()->reset(false);
    // The engine met the lost session and its attempt failed.
    ASSERT_TRUE(wait_until([&] {
        for (const api_test::logged_request& request : api_test::requests(*emulator))
            if (request.method == "GET" && request.target == "/api/account" && request.status == 503) return true;
        return false;
    }));
    ASSERT_TRUE(wait_until([&] { return page->stateMessage()->text() == disconnected && !try_now->isHidden(); }))
        << page->stateMessage()->text().toStdString();
    EXPECT_EQ(try_now->text(), "Try now");

    api_test::clear_faults(*emulator);
    // The engine itself would wait its pause.
    const auto held = std::chrono::steady_clock::now() + 2s;
    wait_until([&] { return std::chrono::steady_clock::now() > held; });
    ASSERT_EQ(apimanager::instance()->get_connection_state(), kestro::connectionstate::disconnected);
    EventManager::setPollPause(saved_poll);
    const auto asked = std::chrono::steady_clock::now();
    try_now->click();
    EXPECT_TRUE(wait_until([&] {
        return apimanager::instance()->get_connection_state() != kestro::connectionstate::disconnected &&
               page->stateMessage()->text() != disconnected && try_now->isHidden();
    })) << page->stateMessage()->text().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    // The event stream is read again.
    api_test::clear_requests(*emulator);
    EXPECT_TRUE(wait_until([&] {
        for (const api_test::logged_request& request : api_test::requests(*emulator))
            if (request.target.rfind("/api/sync/event/", 0) == 0 && (request.status == 200 || request.status == 202))
                return true;
        return false;
    }));
}

TEST_P(TrayProgramTest, APauseTheUserChoseShowsAsAPauseAndHoldsTheTransfers) {
    start();
    TrayIcon::recreate();
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    page->contextWidget()->pauseButton()->click();
    ASSERT_TRUE(ConnectionSpeedManager::instance()->is_paused());
    EXPECT_TRUE(wait_until([&] {
        return page->stateMessage()->text() == "Synchronisation interrupted." && !page->pausedBanner()->isHidden() &&
               red_pixels(tray_image()) == 0;
    }));
    EXPECT_EQ(red_pixels(page->stateIcon()->pixmap(Qt::ReturnByValue).toImage()), 0);

    page->bannerButton()->click();
    EXPECT_FALSE(ConnectionSpeedManager::instance()->is_paused());
    EXPECT_TRUE(wait_until([&] { return red_pixels(tray_image()) > 0 && page->pausedBanner()->isHidden(); }));
    bob_file(top, "resumed.txt", "moving again");
    EXPECT_TRUE(wait_until([&] { return content_of(local("resumed.txt")) == "moving again"; }));
}

INSTANTIATE_TEST_SUITE_P(Plain, TrayProgramTest, ::testing::Values(false), api_test::scheme_name);

// The client signing in to a platform whose certificate nothing trusts, with the GUI updater and
// the hub in front of it as in the running program.
class RefusedCertificateTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->set_language("en");
        tls_failures::reset();
        error_manager::destroy_instance();
        msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
        install_hub_windows_services();
        hub.listenTo(&updater);
        // The engine is not started here: the sign-in alone meets the certificate.
        QObject::disconnect(&updater, &GuiUpdater::sendConnexionState, &hub, nullptr);
    }
    void TearDown() override {
        apimanager::destroy_instance();
        tls_failures::reset();
        error_manager::destroy_instance();
    }

    GuiUpdater updater;
    TessalyMainWindow hub;
};

TEST_F(RefusedCertificateTest, ARefusedCertificateIsARowOfTheErrorListThatTheTrayMenuOpens) {
    kestro_test::Emulator emulator(api_test::emulator_options(true, api_test::test_certificate::unknown));
    const std::string origin = "https://127.0.0.1:" + std::to_string(emulator.port());
    configurationmanager::instance()->set_login_settings("127.0.0.1", emulator.port(), true, "1", "alice", "token",
                                                         "", true, "", proxyconfig(), false, true);
    EXPECT_NE(apimanager::instance()->connect_from_config(configurationmanager::instance(), false), connect_ok);
    updater.guiRefresh();
    QApplication::processEvents();

    TrayIcon::recreate();
    QAction* entry = tray_entry("&Errors");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    QWidget* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<TessalyErrorsList*>()) window = top;
    ASSERT_NE(window, nullptr);
    auto* list = window->findChild<TessalyErrorsList*>();
    ASSERT_EQ(list->count(), 1);
    auto* row = qobject_cast<SecureConnectionErrorWidget*>(list->itemWidget(list->item(0)));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->elementText()->text().toStdString(), origin);
    const std::string reason = tls_failures::current_reason(origin);
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(row->problemText()->text().toStdString(),
              translations::instance()->tr("TL_GUI_ERROR_SECURE_CONNECTION_PROBLEM", reason));
    // Without a session the tray and the popup say so.
    MainWindowController popup(nullptr);
    EXPECT_EQ(popup.menuController()->page()->stateIconPath(), ":/icons/state-disconnected");
    EXPECT_TRUE(QTest::qWaitFor([] { return red_pixels(tray_image()) == 0; }, 3000));
    window->close();
}

// The watcher and the local pipeline of a running task, with the GUI updater and the hub in front
// of them as in the running program.
class SkippedLinkTest : public enginetest::LocalPipelineTest {
protected:
    void SetUp() override {
        enginetest::LocalPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        translations::instance()->load();
        translations::instance()->set_language("en");
        error_manager::destroy_instance();
        msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
        install_hub_windows_services();
        hub.listenTo(&updater);
        // The engine's start-up thread is not wanted here: the fixture runs the pipeline itself.
        QObject::disconnect(&updater, &GuiUpdater::sendConnexionState, &hub, nullptr);
    }
    void TearDown() override {
        error_manager::destroy_instance();
        enginetest::LocalPipelineTest::TearDown();
    }

    void refresh() {
        updater.guiRefresh();
        QApplication::processEvents();
    }

    GuiUpdater updater;
    TessalyMainWindow hub;
};

TEST_P(SkippedLinkTest, ALinkPutInTheSyncedFolderIsARowOfTheErrorListThePopupOpens) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    const std::string outside = kestro_test::make_temp_dir("outside");
    kestro_test::write_file(outside + "/secret.txt", "outside secret");
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside + "/secret.txt"), QString::fromStdString(local("to-secret"))));
    kestro_test::write_file(local("mine.txt"), "mine");
    drain();
    EXPECT_EQ(enginetest::platform_content(*emulator, top).count("to-secret"), 0u);
    refresh();

    MainWindowController popup(nullptr);
    popup.show();
    MainMenuWidget* page = popup.menuController()->page();
    page->userButton()->click();
    QApplication::processEvents();
    ASSERT_TRUE(page->contextWidget()->isVisible());
    QTest::mouseClick(page->contextWidget()->errorsButton(), Qt::LeftButton);
    QWidget* window = nullptr;
    for (QWidget* top_level : QApplication::topLevelWidgets())
        if (top_level->isVisible() && top_level->findChild<TessalyErrorsList*>()) window = top_level;
    ASSERT_NE(window, nullptr);
    auto* list = window->findChild<TessalyErrorsList*>();
    ASSERT_EQ(list->count(), 1);
    auto* row = qobject_cast<LocalSafetyErrorWidget*>(list->itemWidget(list->item(0)));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->path(), local("to-secret"));
    EXPECT_EQ(row->problemText()->text().toStdString(), translations::instance()->tr("TL_GUI_ERROR_SYMLINK_PROBLEM"));

    // HIDE takes the row away; the link stays where the user put it.
    QTest::mouseClick(row->actionButton(), Qt::LeftButton);
    refresh();
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(local("to-secret"))).isSymLink());
    window->close();
}

INSTANTIATE_TEST_SUITE_P(Plain, SkippedLinkTest, ::testing::Values(false), api_test::scheme_name);

// A running task with the engine's counts going, the GUI updater, the hub and the popup in front
// of it as in the running program: what the client refuses or skips is named in the popup and has
// its row in the error list, until its cause is gone.
class NotSynchronisedTest : public SkippedLinkTest {
protected:
    void TearDown() override {
        for (QWidget* top_level : QApplication::topLevelWidgets())
            if (top_level->findChild<TessalyErrorsList*>()) top_level->close();
        SkippedLinkTest::TearDown();
    }

    // The error list as the popup's button opens it.
    TessalyErrorsList* open_list(MainMenuWidget* page) {
        QTest::mouseClick(page->seeWhyButton(), Qt::LeftButton);
        for (QWidget* top_level : QApplication::topLevelWidgets())
            if (top_level->isVisible() && top_level->findChild<TessalyErrorsList*>())
                return top_level->findChild<TessalyErrorsList*>();
        return nullptr;
    }
    static void close_list(TessalyErrorsList* list) { list->window()->close(); }
    // The path and the problem of each row, in order.
    static std::vector<std::pair<std::string, std::string>> rows(TessalyErrorsList* list) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < list->count(); ++i) {
            auto* row = qobject_cast<LocalPathErrorWidget*>(list->itemWidget(list->item(i)));
            out.push_back({row ? row->path() : std::string(), row ? row->problemText()->text().toStdString() : ""});
        }
        return out;
    }
    bool shown_state(const std::string& path, int state) {
        const auto all = states->all();
        return std::find(all.begin(), all.end(), "1|" + path + "|" + std::to_string(state)) != all.end();
    }
};

std::string text(const char* key) { return translations::instance()->tr(key); }

TEST_P(NotSynchronisedTest, ARefusedNameAndALinkAreNamedInThePopupAndLeaveTheListWithTheirCause) {
    install(new_local_tree(), new_remote_tree());
    EventManager::instance()->startHousekeepingTimers();
    start_watching();
    const std::string outside = kestro_test::make_temp_dir("outside") + "/secret.txt";
    kestro_test::write_file(outside, "outside");
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside), QString::fromStdString(local("to-secret"))));
    kestro_test::write_file(local("what?.txt"), "a name the platform refuses");
    kestro_test::write_file(local("fine.txt"), "sent");
    drain();
    refresh();
    ASSERT_EQ(enginetest::platform_content(*emulator, top).count("fine.txt"), 1u);
    EXPECT_EQ(enginetest::platform_content(*emulator, top).count("what?.txt"), 0u);
    // The refused name shows the error emblem, not the offline one.
    EXPECT_TRUE(shown_state(local("what?.txt"), 6));
    EXPECT_FALSE(shown_state(local("what?.txt"), 4));

    MainWindowController popup(nullptr);
    MainMenuWidget* page = popup.menuController()->page();
    ASSERT_FALSE(page->warningsPanel()->isHidden());
    const QString names = page->warningNames()->text();
    EXPECT_TRUE(names == "to-secret, what?.txt" || names == "what?.txt, to-secret") << names.toStdString();
    TessalyErrorsList* list = open_list(page);
    ASSERT_NE(list, nullptr);
    auto listed = rows(list);
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], std::make_pair(local("to-secret"), text("TL_GUI_ERROR_SYMLINK_PROBLEM")));
    EXPECT_EQ(listed[1], std::make_pair(local("what?.txt"), text("TL_GUI_ERROR_INVALID_REMOTE_NAME_PROBLEM")));
    close_list(list);

    // The user renames the file, which then goes up, and takes the link away.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(local("what?.txt")), QString::fromStdString(local("what.txt"))));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("to-secret"))));
    drain();
    EXPECT_EQ(enginetest::platform_content(*emulator, top).count("what.txt"), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        refresh();
        popup.menuController()->refreshState();
        return page->warningsPanel()->isHidden();
    }, 10000)) << page->warningNames()->text().toStdString();
    // Closed and opened again, the list holds no row of them.
    list = nullptr;
    open_error_list();
    for (QWidget* top_level : QApplication::topLevelWidgets())
        if (top_level->isVisible() && top_level->findChild<TessalyErrorsList*>())
            list = top_level->findChild<TessalyErrorsList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 0);
}

// A task over the whole account: its top holds the user's folders and the spaces, which hold only
// the platform's own folders. A file put at the top or directly in a space stays where the user
// put it, unsent, shown as an error; its row says why and what to do.
TEST_P(NotSynchronisedTest, EntriesMadeWhereThePlatformTakesNothingNewHaveTheirRowAndTheirReason) {
    using enginetest::add;
    using enginetest::folder_node;
    constexpr int all_bits = 7;
    constexpr int space_bits = 19;  // the folder and its folders, not its files
    FolderInfo* trees[2];
    for (FolderInfo*& tree : trees) {
        tree = folder_node(-1, "", 3);
        add(tree, folder_node(top, "top", all_bits));
        add(tree, folder_node(-3, "Company space", space_bits));
    }
    for (const char* folder : {"top", "Company space"})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(folder))));
    install(trees[0], trees[1]);
    EventManager::instance()->startHousekeepingTimers();
    start_watching();
    kestro_test::write_file(local("loose.txt"), "at the top");
    kestro_test::write_file(local("Company space/memo.txt"), "in a space");
    kestro_test::write_file(local("top/kept.txt"), "in a folder");
    drain();
    refresh();
    EXPECT_EQ(enginetest::platform_content(*emulator, top).count("kept.txt"), 1u);
    EXPECT_TRUE(shown_state(local("loose.txt"), 6));
    EXPECT_TRUE(shown_state(local("Company space/memo.txt"), 6));

    MainWindowController popup(nullptr);
    MainMenuWidget* page = popup.menuController()->page();
    TessalyErrorsList* list = open_list(page);
    ASSERT_NE(list, nullptr);
    auto listed = rows(list);
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], std::make_pair(local("Company space/memo.txt"), text("TL_GUI_ERROR_TOP_LEVEL_PROBLEM")));
    EXPECT_EQ(listed[1], std::make_pair(local("loose.txt"), text("TL_GUI_ERROR_TOP_LEVEL_PROBLEM")));
    auto* row = qobject_cast<LocalPathErrorWidget*>(list->itemWidget(list->item(0)));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->solutionText()->text().toStdString(), text("TL_GUI_ERROR_TOP_LEVEL_SOLUTION"));
    close_list(list);

    // Moved into a folder, the file goes up and its row goes.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(local("loose.txt")), QString::fromStdString(local("top/loose.txt"))));
    drain();
    EXPECT_EQ(enginetest::platform_content(*emulator, top).count("loose.txt"), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        refresh();
        popup.menuController()->refreshState();
        return page->warningNames()->text() == "memo.txt";
    }, 10000)) << page->warningNames()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Plain, NotSynchronisedTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
