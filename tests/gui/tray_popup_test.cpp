// The tray popup: its state line for each engine state, the pause banner and entry, the user
// panel, the transfers it picks up when it opens, and the tray icon that opens it.

#include "api/apimanager.h"
#include "app/app_seams.h"
#include "core/seam.h"
#include "core/translations.h"
#include "gui/foundation/gui_services.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/mainmenucontextwidget.h"
#include "gui/foundation/mainmenucontroller.h"
#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "gui/foundation/tray_state.h"
#include "gui/foundation/trayicon.h"
#include "gui/foundation/transferdelegate.h"
#include "gui/foundation/transferitem.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/transferbroadcast.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Drives the popup, the state computation behind it and the tray icon with live widgets, and
// checks what a user would read or see. Tests that need the whole window build a
// MainWindowController and reach its MainMenuWidget page through the menu controller, then act on
// the page's buttons or on the singletons behind it. Those singletons outlive a test, so a pause
// is undone in TearDown, and the test that changes apimanager drops its instance itself. Signals
// can arrive queued, so checks that depend on them first run the event loop, with processEvents or
// a bounded wait.
struct TrayPopupTest : ::testing::Test {
    void SetUp() override { translations::instance()->load();
        // The assertions compare literal English texts, so the language is fixed before each test.
        translations::instance()->set_language("en"); }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a pause left by a test that stopped halfway
        // does not reach the next one.
        ConnectionSpeedManager::instance()->resume_all();
    }
};

// Rows that set two conditions pin their precedence: stage 2 with stage 3 must read as stage 2,
// and unfinished changes with 3 remaining events must read "Generating events", not a count.
TEST_F(TrayPopupTest, StateLineForEachEngineState) {
    struct row {
        const char* name;
        tray_engine_state state;
        const char* icon;
        const char* text;
        bool dots;
    };
    // Each row starts from a default state and changes only the fields it is about, so a new field
    // with a neutral default leaves the table valid.
    auto with = [](auto change) {
        tray_engine_state s;
        change(s);
        return s;
    };
    const std::vector<row> rows = {
        {"paused wins", with([](auto& s) { s.paused = true; s.stage2_running = true; }), ":/icons/state-info",
         "Synchronisation interrupted.", false},
        {"stage 2", with([](auto& s) { s.stage2_running = true; s.stage3_running = true; }), ":/icons/state-syncing",
         "2/3 Initialization of task", true},
        {"stage 3", with([](auto& s) { s.stage3_running = true; }), ":/icons/state-syncing", "3/3 Initialization of task",
         true},
        {"stage 1 percent", with([](auto& s) { s.stage1_percent = 42; }), ":/icons/state-syncing",
         "1/3 Initialization of task 42%", true},
        {"generation percent", with([](auto& s) { s.generation_percent = 7; }), ":/icons/state-syncing",
         "Generating events 7%", true},
        {"generating", with([](auto& s) { s.generating_events = true; }), ":/icons/state-syncing", "Generating events", true},
        {"unfinished changes", with([](auto& s) { s.unfinished_sync_changes = true; s.remaining_events = 3; }),
         ":/icons/state-syncing", "Generating events", true},
        {"remaining events", with([](auto& s) { s.remaining_events = 12; s.sync_phase = 3; }), ":/icons/state-syncing",
         "Events remaining: 12", true},
        {"up to date", with([](auto& s) { s.sync_phase = 3; }), ":/icons/state-uptodate", "Up to date", false},
        {"starting", tray_engine_state(), ":/icons/state-syncing", "Starting", true},
        // The client's own state when it cannot work, before any progress of an engine that
        // stopped: the start-up gave up, the connection is lost, or the user stays offline.
        {"start failed", with([](auto& s) { s.start_failed = true; s.connection_lost = true; }), ":/icons/state-error",
         "An error occurred while initializing the application.", false},
        {"connection lost", with([](auto& s) { s.connection_lost = true; s.remaining_events = 4; }),
         ":/icons/state-disconnected", "Disconnected", false},
        {"offline by choice", with([](auto& s) { s.offline_mode = true; }), ":/icons/state-info",
         "Offline mode: Kestrova Derav stays disconnected until you connect again.", false},
        {"paused before a lost connection", with([](auto& s) { s.paused = true; s.connection_lost = true; }),
         ":/icons/state-info", "Synchronisation interrupted.", false},
    };
    for (const row& r : rows) {
        // Four seconds in a row cover each remainder of the division by 4: 100 gives 0 dots and
        // 103 gives 3.
        for (std::int64_t second : {100, 101, 102, 103}) {
            const tray_state_line line = compute_tray_state(r.state, second);
            // The dots are derived from the second passed in, not from a counter. At 102 the
            // remaining events row must read "Events remaining: 12.." with two dots, while a
            // settled state such as "Up to date" must stay the same at all four seconds.
            const QString dots(r.dots ? static_cast<int>(second % 4) : 0, QLatin1Char('.'));
            EXPECT_EQ(line.icon, r.icon) << r.name;
            EXPECT_EQ(line.text, QString(r.text) + dots) << r.name << " at " << second;
        }
    }
}

// A popup opened while the client has no session says so, in place of "Starting...".
TEST_F(TrayPopupTest, APopupShowsALostConnectionAndTheOfflineMode) {
    // Dropping the instance first makes the outcome independent of the tests that ran before and
    // used the API.
    apimanager::destroy_instance();
    {
        MainWindowController window(nullptr);
        // Only the beginning is compared, because zero to three dots follow depending on the
        // current second.
        EXPECT_TRUE(window.menuController()->page()->stateMessage()->text().startsWith("Starting"))
            << "no connection was tried yet";
    }
    // From here a new popup has to read the session as lost. Each window lives in its own block,
    // so it is destroyed before the state changes and the next one must find the state out for
    // itself.
    apimanager::instance()->reset(false);
    {
        MainWindowController window(nullptr);
        MainMenuWidget* page = window.menuController()->page();
        EXPECT_EQ(page->stateMessage()->text(), "Disconnected");
        EXPECT_EQ(page->stateIconPath(), ":/icons/state-disconnected");
        // The path alone would pass even if the resource could not be loaded; a pixmap that is not
        // null shows that the label really has a picture.
        EXPECT_FALSE(page->stateIcon()->pixmap(Qt::ReturnByValue).isNull());
    }
    apimanager::instance()->set_disconnect_mode();
    {
        MainWindowController window(nullptr);
        MainMenuWidget* page = window.menuController()->page();
        EXPECT_EQ(page->stateMessage()->text(), "Offline mode: Kestrova Derav stays disconnected until you connect again.");
        // A long state is read whole.
        EXPECT_TRUE(page->stateMessage()->wordWrap());
    }
    // Offline mode belongs to the singleton, so it is dropped here and does not reach later tests.
    apimanager::destroy_instance();
}

// The pause is set before the window exists, so no signal can announce it: the popup must read the
// current value while it is built. The banner and the panel's button both have to offer "Resume".
TEST_F(TrayPopupTest, APopupOpenedWhilePausedShowsTheBannerAndResumesFromIt) {
    ConnectionSpeedManager::instance()->pause_all();
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    EXPECT_FALSE(page->pausedBanner()->isHidden());
    EXPECT_EQ(page->bannerButton()->text(), "Resume");
    EXPECT_EQ(page->stateMessage()->text(), "Synchronisation interrupted.");
    EXPECT_EQ(page->stateIconPath(), ":/icons/state-info");
    EXPECT_EQ(page->contextWidget()->pauseButton()->text(), "Resume");

    // The click must lift the pause at once, which is checked before any event is processed; the
    // widgets are checked after the queued signal had its chance.
    page->bannerButton()->click();
    EXPECT_FALSE(ConnectionSpeedManager::instance()->is_paused());
    QApplication::processEvents();  // the pause signal may come queued
    EXPECT_TRUE(page->pausedBanner()->isHidden());
    EXPECT_EQ(page->contextWidget()->pauseButton()->text(), "Pause");
    EXPECT_NE(page->stateMessage()->text(), "Synchronisation interrupted.");
}

// The pixels of an error's red (#D73F3F and its anti-aliased edges).
int red_pixels(const QImage& image) {
    // A pixel counts when it is mostly opaque and clearly red: #D73F3F is 215, 63, 63 and passes
    // all three colour limits. A null image has no pixels and gives 0, so callers must rule it out
    // before they take 0 to mean that there is no red.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128 && c.red() > 170 && c.green() < 110 && c.blue() < 110) ++count;
        }
    return count;
}

// A pause the user chose is a state of its own, not an error: neither the state line nor the
// tray icon show the red of a fault, and the tray icon is not the running client's.
TEST_F(TrayPopupTest, AChosenPauseIsNotShownAsAnError) {
    // A fresh icon gives a reference image for the client that is not paused, taken before the
    // pause and compared with again at the end.
    TrayIcon::recreate();
    const QImage running = trayIcon()->icon().pixmap(32, 32).toImage();
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    page->contextWidget()->pauseButton()->click();
    ASSERT_TRUE(ConnectionSpeedManager::instance()->is_paused());
    EXPECT_EQ(page->stateMessage()->text(), "Synchronisation interrupted.");
    const QImage line_icon = page->stateIcon()->pixmap(Qt::ReturnByValue).toImage();
    // Without this check an icon that failed to load would pass the red count below with 0.
    ASSERT_FALSE(line_icon.isNull());
    EXPECT_EQ(red_pixels(line_icon), 0);
    // The tray icon is not updated by the click itself as far as the test assumes, so it polls for
    // up to 3 seconds while events run. The red count is taken only after the image has changed,
    // otherwise it would judge the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayIcon()->icon().pixmap(32, 32).toImage() != running; }, 3000));
    EXPECT_EQ(red_pixels(trayIcon()->icon().pixmap(32, 32).toImage()), 0);

    // The same button resumes, and the icon must return to exactly the pixels recorded at the
    // start.
    page->contextWidget()->pauseButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return trayIcon()->icon().pixmap(32, 32).toImage() == running; }, 3000));
}

// The state line has to follow within the click, before any event is processed; the banner is
// allowed to wait for the queued pause signal.
TEST_F(TrayPopupTest, ThePanelEntryPausesAndTheLineFollows) {
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    page->contextWidget()->pauseButton()->click();
    EXPECT_TRUE(ConnectionSpeedManager::instance()->is_paused());
    EXPECT_EQ(page->stateMessage()->text(), "Synchronisation interrupted.");
    QApplication::processEvents();
    EXPECT_FALSE(page->pausedBanner()->isHidden());
}

// Each wait needs a further signal within 2 seconds, which shows that the refresh repeats. No
// event loop runs between the emit and the count, so a progress signal has to reach the controller
// directly for the third one to be there.
TEST_F(TrayPopupTest, TheStateLineIsRefreshedTwiceASecond) {
    MainMenuController controller(nullptr);
    QSignalSpy spy(&controller, &MainMenuController::stateChanged);
    ASSERT_TRUE(spy.wait(2000));
    ASSERT_TRUE(spy.wait(2000));
    emit ConnectionSpeedManager::instance()->initProgressed();
    EXPECT_GE(spy.count(), 3);
    delete controller.widget();
}

TEST_F(TrayPopupTest, InitialsComeOneFromEachWord) {
    MainMenuWidget page(nullptr);
    // Leading and doubled spaces must not produce empty initials, while the name label keeps the
    // text exactly as it was given.
    page.setUser("  alpha  beta gamma ", "a@example.org", "alpha");
    EXPECT_EQ(page.contextWidget()->nameLabel()->text(), "  alpha  beta gamma ");
    EXPECT_EQ(page.contextWidget()->mailLabel()->text(), "a@example.org");
    EXPECT_FALSE(page.contextWidget()->iconLabel()->pixmap(Qt::ReturnByValue).isNull());
    // Reading a pixel outside an image yields an invalid colour, so the second sample also
    // requires a picture wider than 150 and higher than 60 pixels.
    const QImage avatar = initials_avatar("ABG", page.font(), 50, 200, 80).toImage();
    EXPECT_EQ(avatar.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_EQ(avatar.pixelColor(150, 60), QColor(Qt::black));
}

TEST_F(TrayPopupTest, WithoutANameThePanelShowsTheUserNameAndKeepsTheIcons) {
    MainMenuWidget page(nullptr);
    // The cache key changes when an icon is replaced, so an equal key afterwards means that the
    // button kept its icon. With an empty name there are no initials to draw, and the label falls
    // back to the third argument.
    const qint64 icon_before = page.userButton()->icon().cacheKey();
    page.setUser(QString(), "b@example.org", "bob");
    EXPECT_EQ(page.contextWidget()->nameLabel()->text(), "bob");
    EXPECT_EQ(page.userButton()->icon().cacheKey(), icon_before);
}

TEST_F(TrayPopupTest, ThePanelTogglesWithTheUserButtonAndClosesOnAClickElsewhere) {
    MainMenuWidget page(nullptr);
    // A child widget does not count as visible while its parent is hidden, so the page must be
    // shown before the panel can be checked.
    page.show();
    page.userButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(page.contextWidget()->isVisible());
    const QRect panel = page.contextWidget()->geometry();
    const QRect button = page.userButton()->geometry();
    // The button's geometry is relative to its own parent, so its corner is mapped to the page
    // before the two right edges are compared.
    EXPECT_EQ(panel.right(), page.userButton()->parentWidget()->mapTo(&page, button.bottomRight()).x());
    QTest::mouseClick(&page, Qt::LeftButton, Qt::NoModifier, QPoint(10, 500));
    EXPECT_FALSE(page.contextWidget()->isVisible());
}

TEST_F(TrayPopupTest, ANewPopupPicksUpTheTransfersAlreadyRunning) {
    TransferBroadcast* broadcast = TransferBroadcast::instance();
    broadcast->transfer_upload("/data/running.docx");
    broadcast->set_size("/data/running.docx", 4096);
    QTest::qWait(50);  // the broadcaster has signalled them before the popup opens
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    // The row is looked up without running events after the window was built, so the popup must
    // have filled it in from the broadcaster's current transfers. The same row object then has to
    // survive the end of the transfer and change state.
    TransferItem* row = page->rowOf("/data/running.docx");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isUpload());
    EXPECT_EQ(row->totalBytes(), 4096u);
    broadcast->end_transfer("/data/running.docx");
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->state() == TransferItem::done; }, 5000));
}

// The engine ends a transfer that did not succeed as failed: the popup shows it so.
TEST_F(TrayPopupTest, AFailedTransferReachesThePopupAsFailed) {
    // A failed transfer also ends in the state done; the status text is what tells the two
    // outcomes apart. Each pass uses its own path, so the second cannot find the row of the first.
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    TransferBroadcast* broadcast = TransferBroadcast::instance();
    for (bool succeeded : {false, true}) {
        SCOPED_TRACE(succeeded);
        const QString path = succeeded ? "/data/sent.docx" : "/data/refused.docx";
        broadcast->transfer_upload(path);
        broadcast->set_size(path, 4096);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->rowOf(path) != nullptr; }, 5000));
        TransferItem* row = page->rowOf(path);
        broadcast->end_transfer(path, succeeded);
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->state() == TransferItem::done; }, 5000));
        EXPECT_EQ(TransferDelegate::statusText(*row), succeeded ? "Upload - Done" : "Upload - Failed");
    }
}

TEST_F(TrayPopupTest, ThePopupWindowHoldsTheMenuAsItsOnlyPage) {
    MainWindowController window(nullptr);
    auto* widget = static_cast<MainWindowWidget*>(window.widget());
    EXPECT_EQ(widget->stack()->count(), 1);
    EXPECT_EQ(widget->pageOf(0), window.menuController()->widget());
    // Adding a null page must be ignored and leave the stack with its single page.
    widget->addPage(1, nullptr);
    EXPECT_EQ(widget->stack()->count(), 1);
}

// Receives the addresses that the desktop services would otherwise open. setUrlHandler calls a
// slot by name, hence the Q_OBJECT macro and the moc include at the end of the file.
struct url_catcher : QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(TrayPopupTest, TheTrayMenuAndItsClicks) {
    TrayIcon::recreate();
    TrayIcon* icon = trayIcon();
    // What the menu shows while no installer waits.
    QList<QAction*> actions;
    for (QAction* action : icon->contextMenu()->actions())
        if (action->isVisible()) actions << action;
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), "&Folder");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "&Menu");
    EXPECT_EQ(actions[3]->text(), "&Errors");
    EXPECT_EQ(actions[4]->text(), "&Quit");
    EXPECT_EQ(icon->toolTip(), "Kestrova Derav 2.1.11.0 x64");

    // Counts visible top-level windows that contain a menu page. The checks compare with the count
    // taken before, since other windows may already exist.
    const auto popups = [] {
        int count = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->findChild<MainMenuWidget*>() && top->isVisible()) ++count;
        return count;
    };
    const int before = popups();
    // A double click and an unknown activation must not open a popup; a plain click, reported as
    // Trigger, opens one.
    icon->onClicked(QSystemTrayIcon::DoubleClick);
    icon->onClicked(QSystemTrayIcon::Unknown);
    EXPECT_EQ(popups(), before);
    icon->onClicked(QSystemTrayIcon::Trigger);
    EXPECT_EQ(popups(), before + 1);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->findChild<MainMenuWidget*>()) top->close();
    QApplication::processEvents();

    QPointer<QMenu> old_menu = icon->contextMenu();
    TrayIcon::recreate();
    // Deferred deletions are not carried out until control returns to an event loop, so their
    // events are sent explicitly. The guarded pointer then shows that the old menu was destroyed
    // and not merely replaced.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_menu.isNull());
    EXPECT_NE(trayIcon()->contextMenu(), nullptr);
    EXPECT_TRUE(trayIcon()->isVisible());
}

TEST_F(TrayPopupTest, TheStartUpShowsTheTrayThroughItsSeam) {
    install_gui_services();
    const auto tray = seam<tray_windows>::get();
    ASSERT_NE(tray, nullptr);
    // The icon is hidden first, so that its visibility afterwards can be credited to the call
    // through the seam.
    trayIcon()->hide();
    tray->show_tray_icon();
    EXPECT_TRUE(trayIcon()->isVisible());

    // The shell helpers' set-up asks for a fresh icon from the engine's start-up thread.
    QPointer<TrayIcon> old_icon = trayIcon();
    // Widgets may only be created and destroyed on the GUI thread, so the request has to be passed
    // on to this one. It must also return without waiting for the result: this thread is blocked
    // in join and handles events only in the wait that follows.
    std::thread helpers([] { seam<tray_icon_recreation>::get()->recreate(); });
    helpers.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return old_icon.isNull(); }, 5000));
    EXPECT_TRUE(trayIcon()->isVisible());
}

TEST_F(TrayPopupTest, TheFolderEntryWithoutATaskOpensNothing) {
    url_catcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    // Without a task this must open nothing, so the single address caught below has to come from
    // openFolder, which opens the folder that holds the file: /data/task/sub for
    // /data/task/sub/file.txt.
    open_first_task_folder();
    MainMenuController controller(nullptr);
    controller.openFolder("/data/task/sub/file.txt");
    // The handler is removed before the first ASSERT, because a failure returns from the test and
    // would leave it pointing to a destroyed catcher.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile("/data/task/sub"));
    delete controller.widget();
}

}  // namespace

#include "tray_popup_test.moc"
