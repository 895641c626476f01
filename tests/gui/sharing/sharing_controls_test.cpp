// The on/off switch and the expiry picker, offscreen: where the knob rests and slides, and what
// the picker returns for each way of closing it.

#include "gui/sharing/customdatetimedialog.h"
#include "gui/sharing/togglebutton.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `act` on the first modal dialog that opens, from inside its event loop.
void onNextModal(std::function<void(QDialog*)> act) {
    // Polling is needed because exec() blocks its caller: the action has to be arranged before the
    // dialog opens, and is then found through the active modal widget. The timer has no parent and
    // deletes itself once it has met a dialog.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before the action runs, since clicks and key presses inside it may process
        // events and a further tick would run it a second time. deleteLater() is used because this
        // code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// A fixed wait with the event loop running. The knob is read after it because a position taken
// right after setChecked() may lie in the middle of the slide.
void waitForSlide() { QTest::qWait(260); }

}  // namespace

TEST(ToggleButtonTest, KnobRestsLeftWhenOffAndSlidesRightWhenOn) {
    QWidget host;
    auto* toggle = new ToggleButton(&host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    waitForSlide();
    EXPECT_EQ(toggle->size(), QSize(40, 22));
    EXPECT_EQ(toggle->knob()->pos(), QPoint(4, 4));
    EXPECT_EQ(toggle->knob()->size(), QSize(14, 14));

    // Made after the first checks, so the single signal it counts comes from setChecked(true)
    // below.
    QSignalSpy toggled(toggle, &QAbstractButton::toggled);
    toggle->setChecked(true);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    waitForSlide();
    // The "on" place mirrors the 4 pixel margin of the "off" place: 40 wide, less the 14 pixel
    // knob, less 4, gives 22.
    EXPECT_EQ(toggle->knob()->pos(), QPoint(22, 4));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked());
    waitForSlide();
    EXPECT_EQ(toggle->knob()->pos(), QPoint(4, 4));
}

TEST(ToggleButtonTest, ResizingACheckedToggleMovesTheKnobToTheNewEnd) {
    QWidget host;
    auto* toggle = new ToggleButton(&host);
    // Without the fixed sheet sizes the button may take another width.
    toggle->setStyleSheet(QString());
    toggle->setChecked(true);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The resize comes while the toggle is already on, so the knob's old end is no longer right.
    // The new one is 60 - 18 = 42, where 18 is the knob's 14 plus the margin of 4.
    toggle->setFixedSize(60, 22);
    waitForSlide();
    EXPECT_EQ(toggle->knob()->pos(), QPoint(60 - 18, 4));
}

TEST(ToggleButtonTest, QuickTogglesEndWhereTheLastStatePutsTheKnob) {
    QWidget host;
    auto* toggle = new ToggleButton(&host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    toggle->setChecked(true);
    // This pause and the next are far shorter than waitForSlide(), so that a new state can arrive
    // while an earlier slide is under way.
    QTest::qWait(50);
    toggle->setChecked(false);
    QTest::qWait(20);
    toggle->setChecked(true);
    waitForSlide();
    EXPECT_EQ(toggle->knob()->pos(), QPoint(22, 4));
}

TEST(ToggleButtonTest, TheKnobIsDrawnWhiteOnTheTrackColourOfTheState) {
    QWidget host;
    auto* toggle = new ToggleButton(&host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    waitForSlide();
    const QImage off = toggle->grab().toImage();
    // The knob covers x and y from 4 to 17, so (11, 11) falls inside it and x = 30 on the bare
    // track. Once on, it covers x from 22 to 35, which puts 29 inside and 10 on the track.
    EXPECT_EQ(off.pixelColor(11, 11), QColor(Qt::white));   // knob centre
    EXPECT_EQ(off.pixelColor(30, 11), QColor(0xE3, 0xE3, 0xE3));
    toggle->setChecked(true);
    waitForSlide();
    const QImage on = toggle->grab().toImage();
    EXPECT_EQ(on.pixelColor(29, 11), QColor(Qt::white));
    EXPECT_EQ(on.pixelColor(10, 11), QColor(0xd9, 0x53, 0x4f));
}

TEST(CustomDateTimeDialogTest, OpensOnTodayAtMidnight) {
    QWidget parent;
    CustomDateTimeDialog dialog(&parent);
    EXPECT_EQ(dialog.dateTime(), QDateTime(QDate::currentDate(), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(dialog.findChild<QPushButton*>("okButton")->minimumSize(), QSize(150, 40));
    EXPECT_EQ(dialog.findChild<QPushButton*>("cancelButton")->text(), QStringLiteral("X"));
}

TEST(CustomDateTimeDialogTest, ValidateReturnsTheChosenDayAndTime) {
    QWidget parent;
    CustomDateTimeDialog dialog(&parent);
    const QDate day = QDate::currentDate().addDays(12);
    // Has to come before exec(), which returns after the dialog has closed.
    onNextModal([day](QDialog* open) {
        open->findChild<QCalendarWidget*>()->setSelectedDate(day);
        // The search also reaches spin boxes inside the calendar, such as its year field. Hours
        // and minutes are told apart from those by their maximum, 23 or 59, and set to it, which
        // gives 23:59.
        const auto spins = open->findChildren<QSpinBox*>();
        for (QSpinBox* spin : spins)
            if (spin->maximum() == 23 || spin->maximum() == 59) spin->setValue(spin->maximum());
        QTest::mouseClick(open->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    const QDateTime chosen = dialog.dateTime();
    EXPECT_EQ(chosen, QDateTime(day, QTime(23, 59, 0, 0), Qt::LocalTime));
    EXPECT_EQ(chosen.timeSpec(), Qt::LocalTime);
}

TEST(CustomDateTimeDialogTest, CancelEscapeAndCloseAllReject) {
    const std::vector<std::function<void(QDialog*)>> ways = {
        [](QDialog* open) { QTest::mouseClick(open->findChild<QPushButton*>("cancelButton"), Qt::LeftButton); },
        [](QDialog* open) { QTest::keyClick(open, Qt::Key_Escape); },
        [](QDialog* open) { open->close(); },
    };
    // Each way gets its own parent and dialog, so no result carries over from the one before. The
    // index in the message tells which way failed: 0 is the button, 1 the Escape key, 2 close().
    for (std::size_t i = 0; i < ways.size(); ++i) {
        QWidget parent;
        CustomDateTimeDialog dialog(&parent);
        onNextModal(ways[i]);
        EXPECT_EQ(dialog.exec(), QDialog::Rejected) << "way " << i;
    }
}
