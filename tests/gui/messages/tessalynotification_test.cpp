// The older corner popups: their place against every task bar position, stacking and
// deferral, the fades and hide times by type, the mouse, and the "Do not disturb" choices.

#include "core/genericcontainer.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/messages/legacy_popup_placement.h"
#include "gui/messages/tessalynotification.h"
#include "platform/launcher.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

const QRect screen(0, 0, 1920, 1080);  // right 1919, bottom 1079

TEST(LegacyPopupPlacementTest, TaskbarBandFromScreenAndAvailableArea) {
    struct row {
        const char* name;
        QRect available;
        taskbar_band band;
    };
    // The band's inner side takes its value from the available area's own edge. With an available
    // height of 1040, QRect::bottom() is 1039, so the bottom band starts at 1039 and not at 1040.
    // At the top and left the band ends at the first available row or column, 40 and 60.
    const row rows[] = {
        {"none", screen, {0, 0, 0, 0, 0}},
        {"bottom", QRect(0, 0, 1920, 1040), {taskbar_band::bottom_edge, 0, 1039, 1919, 1079}},
        {"top", QRect(0, 40, 1920, 1040), {taskbar_band::top_edge, 0, 0, 1919, 40}},
        {"left", QRect(60, 0, 1860, 1080), {taskbar_band::left_edge, 0, 0, 60, 1079}},
        {"right", QRect(0, 0, 1860, 1080), {taskbar_band::right_edge, 1859, 0, 1919, 1079}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const taskbar_band band = taskbar_band_for(screen, r.available);
        EXPECT_EQ(band.edge, r.band.edge);
        // Building a rectangle from the two corners compares all four sides in one check and
        // prints them together on failure.
        EXPECT_EQ(QRect(QPoint(band.left, band.top), QPoint(band.right, band.bottom)),
                  QRect(QPoint(r.band.left, r.band.top), QPoint(r.band.right, r.band.bottom)));
    }
    // With an empty screen rectangle there is nothing to measure against, so the answer is no task
    // bar.
    EXPECT_EQ(taskbar_band_for(QRect(), QRect(0, 0, 10, 10)).edge, taskbar_band::none);
}

TEST(LegacyPopupPlacementTest, FirstPopupAgainstEachTaskbarEdge) {
    const QSize size(430, 90);
    struct row {
        const char* name;
        QRect available;
        QPoint corner;
    };
    // The popup is pushed 6 or 7 pixels past the edge it rests on. For the bottom bar that gives x
    // = 1919 - 430 + 7 = 1496 and y = 1039 - 90 + 7 = 956. For the top bar y is 40 - 6 = 34, and
    // for the left bar x is 60 - 6 = 54.
    const row rows[] = {
        {"bottom", QRect(0, 0, 1920, 1040), QPoint(1919 - 430 + 7, 1039 - 90 + 7)},
        {"right", QRect(0, 0, 1860, 1080), QPoint(1919 - 60 - 430 + 7, 1079 - 90 + 7)},
        {"top", QRect(0, 40, 1920, 1040), QPoint(1919 - 430 + 7, 40 - 6)},
        {"left", QRect(60, 0, 1860, 1080), QPoint(60 - 6, 1079 - 90 + 7)},
        {"none", screen, QPoint(1919 - 430 + 7, 1079 - 90 + 7)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto corner = legacy_popup_position(screen, taskbar_band_for(screen, r.available), size, std::nullopt);
        ASSERT_TRUE(corner);
        EXPECT_EQ(*corner, r.corner);
    }
}

TEST(LegacyPopupPlacementTest, PopupsStackUntilNoRoomIsLeft) {
    const QSize size(430, 300);
    const taskbar_band bottom = taskbar_band_for(screen, QRect(0, 0, 1920, 1040));
    // No anchor means the corner by the task bar. After that, each popup is placed against the
    // rectangle of the one before it.
    std::optional<QRect> anchor;
    std::vector<QPoint> placed;
    for (int i = 0; i < 6; ++i) {
        const auto corner = legacy_popup_position(screen, bottom, size, anchor);
        // An empty result means there is no room left. The limit of six only keeps the loop finite
        // should that result never come.
        if (!corner) break;
        placed.push_back(*corner);
        anchor = QRect(*corner, size);
    }
    // 1039 - 300 + 7 = 746, then 746 + 16 - 300 = 462, 178; the next would start above the top.
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[1].y(), placed[0].y() + 16 - 300);
    EXPECT_EQ(placed[1].y() + 300 - 1, placed[0].y() + 15) << "bottom row 15 rows below the previous top";
    EXPECT_EQ(placed[2].x(), placed[0].x());

    const taskbar_band top = taskbar_band_for(screen, QRect(0, 40, 1920, 1040));
    const auto first = legacy_popup_position(screen, top, size, std::nullopt);
    const auto second = legacy_popup_position(screen, top, size, QRect(*first, size));
    ASSERT_TRUE(second);
    // With the first popup at y = 34 the second starts at 34 + 300 - 16 = 318, so neighbours
    // overlap by 16 rows in this direction too.
    EXPECT_EQ(second->y(), first->y() + 300 - 16) << "downwards from a top task bar";
    // An anchor at y = 900 would put the next popup at 900 + 300 - 16 = 1184, below the last
    // screen row, 1079.
    EXPECT_FALSE(legacy_popup_position(screen, top, size, QRect(QPoint(0, 900), size))) << "past the bottom";
}

// Clicks on a popup can open a file manager, so a recording launcher takes the place of the real
// one during each test and is taken out again afterwards.
struct TessalyNotificationTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load_language("en");
        plat::set_launcher(&launcher);
    }
    void TearDown() override {
        plat::set_launcher(nullptr);
        // The mailbox belongs to a singleton, so a message left by one test is fetched here and
        // does not count in the next.
        msgdispatch::instance()->fetch_messages(MSG_DIS_NOTIFS);
    }
    plat::recording_launcher launcher;
};

// Returns false on timeout and runs the event loop between checks, which the fades and hide timers
// need in order to advance.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms) return false;
        QTest::qWait(5);
    }
    return true;
}

QString text_of(const TessalyNotification& popup) {
    return popup.findChild<QLabel*>(QStringLiteral("NotificationText"))->text();
}

TEST_F(TessalyNotificationTest, TextsByType) {
    struct row {
        int type;
        std::string text;
        const char* shown;
        bool links;
    };
    // Type 0 shows only the last part of the path and type 1 puts the count into a sentence. Types
    // 2 and 4 show the text as given, while 3 and 5 have fixed texts and need none. An unknown
    // type such as 9 shows nothing, even when a text is passed.
    const row rows[] = {
        {0, "/home/a/Kestrova Derav/rapport <b>.docx", "The file \"rapport <b>.docx\" has been updated.", true},
        {1, "12", "12 files have been updated.", true},
        {2, "Free text", "Free text", false},
        {3, "", "An error has occurred. Click here for more information.", false},
        {4, "Helper update", "Helper update", false},
        {5, "", "A file/folder could not be uploaded to the plateform because you do not have sufficient rights",
         false},
        {9, "ignored", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        TessalyNotification popup(r.text, r.type, r.links, nullptr);
        EXPECT_EQ(text_of(popup), QString::fromUtf8(r.shown));
        // A file name may contain markup characters. As plain text, "<b>" in the name appears as
        // typed instead of turning the rest bold.
        EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("NotificationText"))->textFormat(), Qt::PlainText);
        // The "Do not disturb" entry exists only when the links are asked for, so code that looks
        // it up must expect nullptr otherwise.
        EXPECT_EQ(popup.findChild<QPushButton*>(QStringLiteral("NotificationHideText")) != nullptr, r.links);
        EXPECT_EQ(popup.width(), 430);
        EXPECT_FALSE(popup.findChild<QLabel*>(QStringLiteral("NotificationTitleIcon"))->pixmap(Qt::ReturnByValue).isNull());
    }
}

TEST_F(TessalyNotificationTest, FadesInThenWaitsByType) {
    struct row {
        int type;
        int hide_after;  // 0: stays until closed
    };
    // The hide times are read from the timer and not waited for, which keeps the test from lasting
    // 10 or 20 seconds per row.
    for (const row r : {row{0, 10000}, row{2, 10000}, row{3, 0}, row{4, 20000}}) {
        SCOPED_TRACE(r.type);
        TessalyNotification popup("text", r.type, false, nullptr);
        popup.show();
        ASSERT_TRUE(popup.isVisible());
        EXPECT_FALSE(popup.isDeferred());
        EXPECT_TRUE(popup.isFading());
        ASSERT_TRUE(wait_until([&] { return !popup.isFading(); }));
        EXPECT_GE(popup.opacity(), 0.94);
        // The timer is checked only after the fade-in has ended. For type 3 it must not run at
        // all, so the interval is compared only for the other rows.
        EXPECT_EQ(popup.hideTimer()->isActive(), r.hide_after != 0);
        if (r.hide_after) {
            EXPECT_EQ(popup.hideTimer()->interval(), r.hide_after);
        }
    }
}

TEST_F(TessalyNotificationTest, TheMouseHoldsThePopupExceptTheHelperUpdate) {
    TessalyNotification transfer("/home/a/f.txt", 0, true, nullptr);
    transfer.show();
    ASSERT_TRUE(wait_until([&] { return !transfer.isFading(); }));
    QEvent enter(QEvent::Enter);
    // sendEvent delivers the event before it returns, so the timer can be checked on the next line
    // without running the event loop.
    QApplication::sendEvent(&transfer, &enter);
    EXPECT_FALSE(transfer.hideTimer()->isActive());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&transfer, &leave);
    EXPECT_TRUE(transfer.hideTimer()->isActive());
    // Leaving starts a new, shorter wait: 5000 ms, not the 10000 ms this type gets after its
    // fade-in.
    EXPECT_EQ(transfer.hideTimer()->interval(), 5000);

    TessalyNotification helper("update", 4, false, nullptr);
    helper.show();
    ASSERT_TRUE(wait_until([&] { return !helper.isFading(); }));
    QApplication::sendEvent(&helper, &enter);
    // For the helper update the same enter event leaves the timer running. Only the click further
    // down stops it.
    EXPECT_TRUE(helper.hideTimer()->isActive());
    QSignalSpy clicked(&helper, &TessalyNotification::updateDllNotifClicked);
    QTest::mouseClick(&helper, Qt::LeftButton, {}, QPoint(200, 40));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(helper.hideTimer()->isActive());
    QTest::qWait(500);
    EXPECT_TRUE(helper.isVisible()) << "clicking the helper update does not hide it";
}

TEST_F(TessalyNotificationTest, ClicksActByTypeAndFadeOut) {
    TessalyNotification file("/home/a/docs/f.txt", 0, true, nullptr);
    file.show();
    // The click comes while the popup is still fading in; the action must run all the same, and
    // the fade-out must still end with the popup hidden.
    QTest::mouseClick(&file, Qt::LeftButton, {}, QPoint(200, 40));
    ASSERT_EQ(launcher.launches().size(), 1u);
    EXPECT_EQ(launcher.launches()[0].what, plat::recording_launcher::kind::show_in_file_manager);
    EXPECT_EQ(launcher.launches()[0].target, "/home/a/docs/f.txt");
    ASSERT_TRUE(wait_until([&] { return !file.isVisible(); }));

    TessalyNotification error("", 3, false, nullptr);
    QSignalSpy errors(&error, &TessalyNotification::showErrorsTab);
    error.show();
    QTest::mouseClick(&error, Qt::RightButton, {}, QPoint(200, 40));
    EXPECT_EQ(errors.count(), 0) << "a right click only fades the popup";
    ASSERT_TRUE(wait_until([&] { return !error.isVisible(); }));
    // The same popup is shown again after it has faded out, so hiding must leave it fit for
    // another show() with its signals still connected.
    error.show();
    QTest::mouseClick(&error, Qt::LeftButton, {}, QPoint(200, 40));
    EXPECT_EQ(errors.count(), 1);
    ASSERT_TRUE(wait_until([&] { return !error.isVisible(); }));

    TessalyNotification closing("text", 2, false, nullptr);
    QSignalSpy closed(&closing, &TessalyNotification::aboutToClosed);
    closing.show();
    // The close button announces itself at once through aboutToClosed, while the popup only
    // disappears when its fade-out ends.
    QTest::mouseClick(closing.findChild<QPushButton*>(QStringLiteral("NotificationCloseButton")), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    ASSERT_TRUE(wait_until([&] { return !closing.isVisible(); }));
}

TEST_F(TessalyNotificationTest, PopupsStackOnTheScreenAndTheOneWithoutRoomIsDeferred) {
    // The vector keeps the placed popups alive, and with them on the screen, until the test ends.
    std::vector<std::unique_ptr<TessalyNotification>> popups;
    std::optional<QRect> anchor;
    int shown = 0;
    for (int i = 0; i < 20; ++i) {
        auto popup = std::make_unique<TessalyNotification>("line", 2, false, nullptr);
        if (anchor) popup->setAnchor(*anchor);
        popup->show();
        // A popup without room is not shown and reports itself deferred. It can be shown later,
        // once its anchor is cleared or there is room again.
        if (popup->isDeferred()) {
            EXPECT_FALSE(popup->isVisible());
            popup->clearAnchor();
            popup->show();
            EXPECT_FALSE(popup->isDeferred()) << "without an anchor it goes back to the corner";
            // Leaves before the anchor is updated, so after the loop it still holds the frame of
            // the last popup that was stacked.
            break;
        }
        if (anchor) {
            // Upward stacking with an overlap of 16 rows: for a popup 90 high and an anchor top of
            // 956, the new top is 956 + 16 - 90 = 882.
            EXPECT_EQ(popup->frameGeometry().top(), anchor->top() + 16 - popup->height());
        }
        anchor = popup->frameGeometry();
        ++shown;
        popups.push_back(std::move(popup));
    }
    const int screen_height = QGuiApplication::primaryScreen()->geometry().height();
    EXPECT_GT(shown, 1);
    EXPECT_LT(shown, 20);
    // Shows that the deferral came from a real lack of room: one more step of the same size would
    // give a negative top.
    EXPECT_LT(anchor->top() + 16 - popups.back()->height(), 0) << "the next one would start above the screen";
    // The first popup may reach up to 7 pixels past the screen's edge, the same push that the
    // placement adds.
    EXPECT_LE(popups.front()->frameGeometry().bottom(), screen_height + 7);
}

TEST_F(TessalyNotificationTest, DoNotDisturbForSomeHoursSendsTheTimeToTheMailbox) {
    for (const auto& [name, hours] : {std::pair<const char*, int>{"NotificationHideOneHour", 1},
                                      std::pair<const char*, int>{"NotificationHideFourHours", 4}}) {
        SCOPED_TRACE(name);
        TessalyNotification popup("/home/a/f.txt", 0, true, nullptr);
        popup.show();
        auto* choice = popup.findChild<QPushButton*>(QLatin1String(name));
        // isVisibleTo asks whether the choice would show if the popup itself does, so the answer
        // depends on the choice being hidden and not on the state of the window. The choices stay
        // hidden until the "Do not disturb" entry is clicked, and that entry then gives way to
        // them.
        EXPECT_FALSE(choice->isVisibleTo(&popup));
        QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("NotificationHideText")), Qt::LeftButton);
        EXPECT_TRUE(choice->isVisibleTo(&popup));
        EXPECT_FALSE(popup.findChild<QPushButton*>(QStringLiteral("NotificationHideText"))->isVisibleTo(&popup));
        // The popup reads the clock itself, so the exact time cannot be known. Times taken before
        // and after the click enclose it: for four hours the message must lie between the two,
        // each moved on by 4 * 3600 = 14400 seconds.
        const QDateTime before = QDateTime::currentDateTime();
        QTest::mouseClick(choice, Qt::LeftButton);
        // Fetching also empties the mailbox, so the second round again finds exactly one message.
        auto sent = msgdispatch::instance()->fetch_messages(MSG_DIS_NOTIFS);
        ASSERT_EQ(sent.size(), 1u);
        const QDateTime until = sent[0]->get<QDateTime>(MSG_DIS_NOTIFS);
        EXPECT_GE(until, before.addSecs(hours * 3600));
        EXPECT_LE(until, QDateTime::currentDateTime().addSecs(hours * 3600));
        ASSERT_TRUE(wait_until([&] { return !popup.isVisible(); }));
    }
}

TEST_F(TessalyNotificationTest, DoNotDisturbForGoodTurnsTransferNotificationsOff) {
    configurationmanager* holder = configurationmanager::instance();
    // A stored settings record, as a configured client has.
    holder->set_login_settings("platform.test", 443, true, "", "alice", "", "", true, "", proxyconfig(), false, true);
    holder->set_transfers_notifications(true);
    // The ticked state must be stored before the click. Otherwise the reload further down could
    // find the box unticked for some other reason than the popup's own save.
    ASSERT_TRUE(holder->save());
    TessalyNotification popup("/home/a/f.txt", 0, true, nullptr);
    popup.show();
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("NotificationHideText")), Qt::LeftButton);
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("NotificationHideForever")), Qt::LeftButton);
    serverconfig held;
    holder->get_config(&held);
    EXPECT_FALSE(held.transfersNotifications);
    // Reading the stored record again replaces what is in memory, so a change that was never saved
    // would come back as ticked here.
    holder->reload();
    holder->get_config(&held);
    EXPECT_FALSE(held.transfersNotifications) << "saved, not only changed in memory";
    // Switching off for good goes through the settings alone; no end time is sent, unlike the
    // choices for some hours.
    EXPECT_TRUE(msgdispatch::instance()->fetch_messages(MSG_DIS_NOTIFS).empty());
    ASSERT_TRUE(wait_until([&] { return !popup.isVisible(); }));
}

}  // namespace
