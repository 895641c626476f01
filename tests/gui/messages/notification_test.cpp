// Toasts: the order of the queues, one toast at a time, the place on screen, blockers, a toast
// that arrives while the window slides out, and a missing window.

#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/user_notices.h"
#include "gui/messages/messages_services.h"
#include "gui/messages/notification.h"
#include "gui/messages/notificationcontroller.h"
#include "gui/messages/notificationdialog.h"
#include "gui/messages/simplenotificationwidget.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Both times go to NotificationDialog::setDurations, slide first and display second. The tests
// wait animation_ms * 3 = 60 ms before they measure a toast. That is past the 20 ms slide but well
// inside the 150 ms display, so raising the first value without the second could let the toast
// leave before it is measured.
constexpr int animation_ms = 20;
constexpr int display_ms = 150;

// Polls through QTest::qWait, which runs the event loop, so timers and animations go on between
// checks; a plain sleep on this thread would freeze the toast being waited for. A condition that
// already holds returns true without running any events. A timeout only returns false, so callers
// that care wrap the call in ASSERT_TRUE.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms) return false;
        QTest::qWait(2);
    }
    return true;
}

// The window is looked up again on each call and may be null at either step, so callers that poll
// must accept nullptr as "not there yet".
NotificationDialog* toast_window() {
    NotificationController* controller = Notification::instance()->controller();
    return controller ? controller->notificationDialog() : nullptr;
}

QWidget* current_toast() {
    NotificationDialog* window = toast_window();
    return window ? window->currentToast() : nullptr;
}

bool window_visible() {
    NotificationDialog* window = toast_window();
    return window && window->isVisible();
}

// A null toast gives a null string, so a poll that compares titles simply stays false between two
// toasts. A toast that does exist must have a child label with the object name "title".
QString title_of(QWidget* toast) {
    return toast ? toast->findChild<QLabel*>(QStringLiteral("title"))->text() : QString();
}

// The titles of the toasts as they come on screen, until the window is idle again.
QStringList watch_until_idle(int timeout_ms = 8000) {
    QStringList shown;
    // Remembering the last toast lists it once, however many 2 ms polls see it. It also marks that
    // something has been shown: until then an empty window does not count as idle, and the loop
    // goes on to its timeout.
    QWidget* last = nullptr;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        NotificationDialog* window = toast_window();
        QWidget* current = window ? window->currentToast() : nullptr;
        if (current && current != last) {
            shown << title_of(current);
            last = current;
        } else if (!current && last && !window->isVisible() && window->pendingCount() == 0) {
            // Idle needs three things at once: no current toast, a hidden window and an empty
            // queue. Between two toasts of a sequence one of them alone could hold, and stopping
            // there would cut the list short.
            break;
        }
        QTest::qWait(2);
    }
    return shown;
}

// The toast window is reached through the Notification singleton and so is shared by these tests.
// Each test therefore starts with short durations and must leave the window idle.
struct NotificationTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load_language("en");
        NotificationDialog::setDurations(animation_ms, display_ms);
    }
    void TearDown() override {
        // Waits for the window to empty before the durations change, so that a toast left over
        // from this test does not show up in the next one. Having no window at all also counts as
        // idle.
        wait_until([] {
            NotificationDialog* window = toast_window();
            return !window || (!window->isVisible() && window->pendingCount() == 0 && !window->currentToast());
        });
        NotificationDialog::setDurations(200, 5000);
    }
};

TEST_F(NotificationTest, QueuesAreServedByPriorityThenArrivalAndNothingIsMerged) {
    auto* blocker = new QObject();
    // The blocker goes in before the first notice. Otherwise "low 1" could come on screen before
    // "urgent" is queued, and the order would prove nothing.
    Notification::addBlocker(blocker);
    std::thread first([] {
        Notification::notify(QStringLiteral("low 1"), QStringLiteral("same text"), QString());
        Notification::notify(QStringLiteral("low 2"), QStringLiteral("same text"), QString());
    });
    // Joining the first thread before the second starts fixes the arrival order as low 1, low 2,
    // urgent. Only the priority can then bring "urgent" to the front.
    first.join();
    std::thread second([] {
        Notification::notifyWithPriority(QStringLiteral("urgent"), QStringLiteral("t"), QString(), 0);
    });
    second.join();
    QTest::qWait(50);
    NotificationDialog* window = toast_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(current_toast(), nullptr) << "a blocker holds the display back";
    EXPECT_EQ(window->pendingCount(), 3);
    // Destroying the object is what lifts the block; the test makes no separate call to remove it.
    delete blocker;
    EXPECT_EQ(watch_until_idle(), (QStringList{QStringLiteral("urgent"), QStringLiteral("low 1"), QStringLiteral("low 2")}));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(NotificationTest, TheToastRisesInTheLowerRightCornerAndSwitchingKeepsTheBottomEdge) {
    Notification::notify(QStringLiteral("one"), QStringLiteral("short"), QString());
    ASSERT_TRUE(wait_until([] { return current_toast(); }));
    QWidget* toast = current_toast();
    NotificationDialog* window = toast_window();
    ASSERT_TRUE(toast && window);
    QTest::qWait(animation_ms * 3);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = toast->sizeHint();
    // The place is reckoned from the width and height of the available area, with a margin of 10.
    // For an area of 1920 x 1040 and a toast of 300 x 80, x is 1920 - 300 - 10 = 1610 and y is
    // 1040 - 10 - 80 = 950.
    EXPECT_EQ(window->geometry(),
              QRect(area.width() - size.width() - 10, area.height() - 10 - size.height(), size.width(), size.height()));
    // QRect::bottom() is top + height - 1, so it stays the same for a taller toast only if the
    // window's top moves up by the difference in height.
    const int bottom = window->geometry().bottom();

    Notification::notify(QStringLiteral("two"),
                         QStringLiteral("a much longer message that needs several lines at the fixed width of the "
                                        "toast, so that the second toast is taller than the first one"),
                         QString());
    ASSERT_TRUE(wait_until([] { return title_of(current_toast()) == QStringLiteral("two"); }));
    QTest::qWait(animation_ms * 3);
    QWidget* taller = current_toast();
    ASSERT_NE(taller, nullptr);
    EXPECT_GT(taller->height(), size.height());
    EXPECT_EQ(taller->findChild<QLabel*>(QStringLiteral("message"))->width(), 260);
    EXPECT_EQ(window->geometry().bottom(), bottom);
    EXPECT_EQ(window->height(), taller->sizeHint().height());
}

TEST_F(NotificationTest, AToastArrivingWhileTheWindowSlidesOutIsStillShown) {
    // The slide is made longer than the display here, so that the slide-out lasts long enough for
    // a notice to be sent in the middle of it.
    NotificationDialog::setDurations(200, 100);
    Notification::notify(QStringLiteral("first"), QStringLiteral("t"), QString());
    ASSERT_TRUE(wait_until([] { return current_toast(); }));
    // Slide-in 200 ms, shown 100 ms, then the slide-out of 200 ms begins.
    QTest::qWait(200 + 100 + 80);
    // After 380 ms the display has ended at 300 ms and the slide-out would end at 500 ms. The
    // toast still counts as current during that slide.
    ASSERT_NE(current_toast(), nullptr) << "still sliding out";
    Notification::notify(QStringLiteral("late"), QStringLiteral("t"), QString());
    // No further notice follows "late", so it can only appear if the end of the slide-out looks at
    // the queue again.
    ASSERT_TRUE(wait_until([] { return title_of(current_toast()) == QStringLiteral("late"); }, 3000))
        << "the late toast waited for another one";
}

TEST_F(NotificationTest, DisplayStartsOnlyWhenTheLastBlockerIsGone) {
    auto* a = new QObject();
    auto* b = new QObject();
    Notification::addBlocker(a);
    Notification::addBlocker(b);
    Notification::notify(QStringLiteral("held"), QStringLiteral("t"), QString());
    QTest::qWait(50);
    // With one of the two blockers gone the toast must still be held, so the release depends on
    // the last one and not on the first deletion.
    delete a;
    QTest::qWait(80);
    EXPECT_EQ(current_toast(), nullptr);
    delete b;
    ASSERT_TRUE(wait_until([] { return current_toast() != nullptr; }));
}

TEST_F(NotificationTest, ABlockerAddedDuringASequenceDoesNotStopIt) {
    Notification::notify(QStringLiteral("running 1"), QStringLiteral("t"), QString());
    Notification::notify(QStringLiteral("running 2"), QStringLiteral("t"), QString());
    ASSERT_TRUE(wait_until([] { return current_toast(); }));
    auto* blocker = new QObject();
    // The sequence is already running when the blocker arrives, so "running 2" still follows. Once
    // the window has hidden, the next notice would begin a new sequence, and that one is held.
    Notification::addBlocker(blocker);
    ASSERT_TRUE(wait_until([] { return title_of(current_toast()) == QStringLiteral("running 2"); }));
    ASSERT_TRUE(wait_until([] { return !window_visible(); }));
    Notification::notify(QStringLiteral("waits"), QStringLiteral("t"), QString());
    QTest::qWait(100);
    EXPECT_EQ(current_toast(), nullptr);
    delete blocker;
    ASSERT_TRUE(wait_until([] { return title_of(current_toast()) == QStringLiteral("waits"); }));
}

TEST_F(NotificationTest, IconIsTheLogoUnlessAnImageIsNamed) {
    SimpleNotificationWidget plain(QStringLiteral("t"), QStringLiteral("m"), QString());
    EXPECT_FALSE(plain.findChild<QLabel*>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).isNull());
    SimpleNotificationWidget named(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral(":/icons/error"));
    auto* icon = named.findChild<QLabel*>(QStringLiteral("icon"));
    // QPixmap has no comparison by content, so both sides are turned into QImage, which compares
    // pixels.
    EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(), QPixmap(QStringLiteral(":/icons/error")).toImage());
    EXPECT_EQ(icon->maximumSize(), QSize(48, 48));
    EXPECT_EQ(named.findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("Kestrova Derav"));
}

// The "Desktop notifications" box of the settings: an engine notice reaches the screen only
// while it is ticked, read at the time the notice arrives.
TEST_F(NotificationTest, TheDesktopNotificationsSettingGovernsTheToasts) {
    install_messages_services();
    const auto notices = seam<user_notices>::get();
    ASSERT_NE(notices, nullptr);
    configurationmanager* settings = configurationmanager::instance();
    const struct {
        bool ticked;
        const char* title;
        QStringList shown;
    } cases[] = {
        {false, "held back", {}},
        {true, "let through", {QStringLiteral("let through")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The services are installed once, before the loop, and the setting changes between
        // notices. The second case passes only if the setting is read for each notice.
        settings->set_transfers_notifications(c.ticked);
        notices->notify(c.title, "text");
        QTest::qWait(50);
        // When nothing is expected, the watch runs its full 1000 ms, since it has seen no toast
        // that could end it. When a toast is expected, it is still up after the 50 ms wait and is
        // recorded.
        EXPECT_EQ(watch_until_idle(1000), c.shown);
    }
    settings->set_transfers_notifications(true);
}

TEST_F(NotificationTest, AMissingWindowIsLoggedAndNothingIsShown) {
    kestro_test::log_capture log;
    NotificationController controller;
    // A controller of the test's own loses its window here, so the shared one stays usable. Each
    // of the three calls that follow must notice the missing window and log its own line.
    delete controller.widget();
    controller.addPendingNotification(QStringLiteral("t"), QStringLiteral("m"), QString(), 2);
    controller.enableDisplay();
    controller.disableDisplay();
    const std::string text = log.text();
    EXPECT_NE(text.find("[NTF] impossible d'ajouter des notifications : widget manquant"), std::string::npos);
    EXPECT_NE(text.find("[NTF] impossible d'afficher les notifications : widget manquant"), std::string::npos);
    EXPECT_NE(text.find("[NTF] impossible de cacher les notifications : widget manquant"), std::string::npos);
}

}  // namespace

namespace {

// The notice the engine gives when a task's folder is back, for folders with long paths: the
// toast shows its text whole, every line of it inside the window.
TEST_F(NotificationTest, ANoticeWithALongPathIsShownWhole) {
    install_messages_services();
    const auto notices = seam<user_notices>::get();
    ASSERT_NE(notices, nullptr);
    configurationmanager::instance()->set_transfers_notifications(true);
    for (const std::string root : {"/tmp/kestro-test-I1dSik/work/sync-2/Kestrova Derav",
                                   "/home/alice/Documents/Projects and notes of 2026/Kestrova Derav"}) {
        SCOPED_TRACE(root);
        const std::string text = translations::instance()->tr("TL_GUI_TASK_DIRECTORY_BACK", root);
        // The root doubles as the title, which gives the two toasts different titles in the trace.
        notices->notify(root, text);
        ASSERT_TRUE(wait_until([] { return title_of(current_toast()) != QString(); }));
        QTest::qWait(animation_ms * 3);
        QWidget* toast = current_toast();
        NotificationDialog* window = toast_window();
        ASSERT_TRUE(toast && window);
        auto* message = toast->findChild<QLabel*>(QStringLiteral("message"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QString::fromStdString(text));
        // Measures the space the wrapped text needs at the label's real width. The height of
        // 100000 is in effect no limit, so the result shows lines the label would cut. A part of
        // the path that cannot be broken makes the result wider than the label.
        const QRect needed = message->fontMetrics().boundingRect(
            QRect(0, 0, message->contentsRect().width(), 100000), Qt::TextWordWrap, message->text());
        EXPECT_LE(needed.width(), message->contentsRect().width()) << "a line runs past the toast's edge";
        EXPECT_LE(needed.height(), message->contentsRect().height()) << "lines are cut at the bottom";
        const QRect in_window(message->mapTo(window, QPoint(0, 0)), message->size());
        EXPECT_TRUE(window->rect().contains(in_window));
        // The toast must be gone before the next root is sent; otherwise the wait for a title that
        // is not empty would be met by the old toast.
        EXPECT_TRUE(wait_until([] { return !window_visible(); }, 5000));
    }
}

}  // namespace
