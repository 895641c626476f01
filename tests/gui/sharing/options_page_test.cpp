// The share options page, offscreen: which protection choices show, in which order its signals
// reach the dialog, and what the calendar and the setters change.

#include "api/translate_qstring.h"
#include "gui/sharing/configurationsharewidget.h"
#include "gui/sharing/togglebutton.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Looks a widget up by object name and type. An absent one throws with its name in the message,
// which gtest reports as a failure, so a test stops there instead of running into a null pointer
// later.
template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

// Every test gets a new fixture object, so the page starts with its defaults each time. The page
// is a child of host and dies with it; the other widget pointers are lookups into the page and own
// nothing.
class OptionsPageTest : public ::testing::Test {
protected:
    // The host has to be on screen before a test asks isVisible(), which is true only when the
    // widget and its ancestors are shown. If the window is not exposed in time, the fatal
    // assertion leaves the lookups null and gtest skips the test body.
    void SetUp() override {
        page = new ConfigurationShareWidget(&host);
        host.resize(950, 700);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        passwordRadio = child<QRadioButton>(page, "radioButtonPasswordProtection");
        smsRadio = child<QRadioButton>(page, "radioButtonSMSProtection");
        password = child<QLineEdit>(page, "lineEditPassword");
        generate = child<QPushButton>(page, "pushButtonGeneratePassword");
        info = child<QLabel>(page, "labelPasswordInfo");
    }

    // What the dialog hears, in order.
    QStringList record() {
        // The slots write through this pointer into the fixture's list, so signals fired after
        // record() has returned still land there. Calling record() twice in one test would connect
        // the slots again and log each signal twice.
        QStringList* heard = &events;
        // arg() takes the bool as a number: on is logged as "protection 1", off as "protection 0".
        QObject::connect(page, &ConfigurationShareWidget::protectionToggled,
                         [heard](bool on) { heard->append(QStringLiteral("protection %1").arg(on)); });
        QObject::connect(page, &ConfigurationShareWidget::passwordProtectionToggled,
                         [heard](bool on) { heard->append(QStringLiteral("password %1").arg(on)); });
        QObject::connect(page, &ConfigurationShareWidget::smsProtectionToggled,
                         [heard](bool on) { heard->append(QStringLiteral("sms %1").arg(on)); });
        QObject::connect(page, &ConfigurationShareWidget::passwordChanged,
                         [heard](const QString& text) { heard->append(QStringLiteral("text '%1'").arg(text)); });
        // The returned list is a copy taken before the signals under test fire, so the tests
        // compare the member events, which goes on growing.
        return events;
    }

    QWidget host;
    ConfigurationShareWidget* page = nullptr;
    QRadioButton* passwordRadio = nullptr;
    QRadioButton* smsRadio = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* generate = nullptr;
    QLabel* info = nullptr;
    QStringList events;
};

}  // namespace

// The old push buttons still exist under their names, as child() would throw otherwise, but they
// stay hidden. The toggles are reached through the page's accessors and start unchecked.
TEST_F(OptionsPageTest, TheThreeSwitchesReplaceTheirPushButtons) {
    for (const char* name : {"pushButtonProtection", "pushButtonDownloadNotification", "pushButtonSingleDownload"})
        EXPECT_FALSE(child<QPushButton>(page, name)->isVisible()) << name;
    for (ToggleButton* toggle :
         {page->protectionToggle(), page->downloadNotificationToggle(), page->singleDownloadToggle()}) {
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(toggle->isVisible());
        EXPECT_FALSE(toggle->isChecked());
    }
    EXPECT_FALSE(passwordRadio->isVisible());
    EXPECT_FALSE(password->isVisible());
}

TEST_F(OptionsPageTest, FromTheLinkTabOnlyThePasswordModeShows) {
    page->setSmsProtectionAvailable(false);
    // Recording starts after the SMS choice has been withdrawn, so the list holds what the
    // protection switch alone causes.
    record();
    page->protectionToggle()->setChecked(true);
    EXPECT_TRUE(passwordRadio->isVisible());
    EXPECT_TRUE(passwordRadio->isChecked());
    EXPECT_FALSE(smsRadio->isVisible());
    EXPECT_TRUE(password->isVisible());
    EXPECT_TRUE(generate->isVisible());
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(info->text(), translate_qstring("TLV2_PROTECTION_PASSWORD_WARNING"));
    // The page lays out its options before the dialog hears the switch.
    EXPECT_EQ(events, (QStringList{"password 1", "protection 1"}));
}

// Takes one page through several visits, because the chosen mode has to outlive a visit from the
// e-mail tab but must not stay on SMS once that mode is no longer offered.
TEST_F(OptionsPageTest, SmsChosenOnTheEmailTabThenLinkTabSwitchesBackToPassword) {
    page->setSmsProtectionAvailable(true);
    page->protectionToggle()->setChecked(true);
    ASSERT_TRUE(smsRadio->isVisible());
    smsRadio->click();
    EXPECT_FALSE(password->isVisible());
    EXPECT_EQ(info->text(), translate_qstring("TLV2_PROTECTION_SMS_INFO"));

    // Reopened from the e-mail tab: the SMS mode stays chosen.
    page->setSmsProtectionAvailable(true);
    EXPECT_TRUE(smsRadio->isChecked());
    EXPECT_FALSE(password->isVisible());

    // From here the list shows the switch back alone: SMS is reported off before password is
    // reported on, and no "protection" entry appears because the main switch does not move.
    record();
    page->setSmsProtectionAvailable(false);
    EXPECT_EQ(events, (QStringList{"sms 0", "password 1"}));
    EXPECT_TRUE(passwordRadio->isChecked());
    EXPECT_FALSE(smsRadio->isVisible());
    EXPECT_TRUE(password->isVisible());
}

TEST_F(OptionsPageTest, SwitchingProtectionOffClearsThePassword) {
    page->setSmsProtectionAvailable(false);
    page->protectionToggle()->setChecked(true);
    QTest::keyClicks(password, "s3cret");
    // The six keystrokes of "s3cret" come before the recording; otherwise their text signals would
    // fill the list.
    record();
    page->protectionToggle()->setChecked(false);
    // The empty text is sent before the switch itself, so a listener that hears "protection 0" has
    // already dropped the old password.
    EXPECT_EQ(events, (QStringList{"text ''", "protection 0"}));
    EXPECT_FALSE(password->isVisible());
    page->protectionToggle()->setChecked(true);
    EXPECT_TRUE(password->isVisible());
    EXPECT_TRUE(password->text().isEmpty());
}

// A change of mode merely hides the field and keeps its text, unlike switching the whole
// protection off, which empties it.
TEST_F(OptionsPageTest, ThePasswordTypedBeforeComesBackAfterSms) {
    page->setSmsProtectionAvailable(true);
    page->protectionToggle()->setChecked(true);
    // Choosing the mode by hand keeps the test independent of the one the page preselects while
    // SMS is on offer.
    passwordRadio->click();
    QTest::keyClicks(password, "kept");
    smsRadio->click();
    EXPECT_FALSE(password->isVisible());
    passwordRadio->click();
    EXPECT_TRUE(password->isVisible());
    EXPECT_EQ(password->text(), QStringLiteral("kept"));
}

// Withdrawing the option disables the toggle and shows the warning but leaves the toggle checked,
// so isChecked() alone does not tell whether the option is currently offered.
TEST_F(OptionsPageTest, UniqueDownloadFollowsTheRightsAndKeepsItsState) {
    auto* warning = child<QLabel>(page, "labelWarningDownloadOnly");
    page->setSingleDownloadAvailable(true);
    EXPECT_TRUE(page->singleDownloadToggle()->isEnabled());
    EXPECT_FALSE(warning->isVisible());
    page->singleDownloadToggle()->setChecked(true);
    page->setSingleDownloadAvailable(false);
    EXPECT_FALSE(page->singleDownloadToggle()->isEnabled());
    EXPECT_TRUE(page->singleDownloadToggle()->isChecked());
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), translate_qstring("TLV2_UNIQUE_DOWNLOAD_WARNING"));
}

TEST_F(OptionsPageTest, EachFieldIsRelayedAsItsSignal) {
    QSignalSpy names(page, &ConfigurationShareWidget::shareNameChanged);
    QSignalSpy receipts(page, &ConfigurationShareWidget::downloadNotificationToggled);
    QSignalSpy uniques(page, &ConfigurationShareWidget::singleDownloadToggled);
    QSignalSpy back(page, &ConfigurationShareWidget::moveBackClicked);
    QSignalSpy generated(page, &ConfigurationShareWidget::randomPasswordRequested);
    QSignalSpy passwords(page, &ConfigurationShareWidget::passwordChanged);

    QTest::keyClicks(child<QLineEdit>(page, "lineEditName"), "ab");
    page->downloadNotificationToggle()->click();
    page->singleDownloadToggle()->click();
    QTest::mouseClick(child<QPushButton>(page, "pushButtonMoveBack"), Qt::LeftButton);
    page->setSmsProtectionAvailable(false);
    // Password mode brings up the generate button clicked next. Turning it on must not emit
    // passwordChanged either, which the zero count below covers as well.
    page->protectionToggle()->setChecked(true);
    QTest::mouseClick(generate, Qt::LeftButton);

    // One signal comes per keystroke, and the second carries the whole text "ab", not just the
    // last letter.
    ASSERT_EQ(names.count(), 2);
    EXPECT_EQ(names.at(1).at(0).toString(), QStringLiteral("ab"));
    ASSERT_EQ(receipts.count(), 1);
    EXPECT_TRUE(receipts.at(0).at(0).toBool());
    ASSERT_EQ(uniques.count(), 1);
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(generated.count(), 1);
    // Asking for a password writes nothing by itself.
    EXPECT_EQ(passwords.count(), 0);
    EXPECT_TRUE(password->text().isEmpty());
}

TEST_F(OptionsPageTest, TheCalendarSetsTheExpiryOnlyWhenAccepted) {
    auto* expiry = child<QDateTimeEdit>(page, "dateTimeEditExpirationDate");
    // Whole minutes are used because the field's format stops at minutes. Day and hour differ from
    // the ones picked further down, so the old and the new expiry cannot be confused.
    const QDateTime shown(QDate::currentDate().addDays(5), QTime(10, 30), Qt::LocalTime);
    page->setExpirationDate(shown);
    EXPECT_EQ(expiry->displayFormat(), QStringLiteral("dd/MM/yyyy HH:mm"));
    EXPECT_TRUE(expiry->isReadOnly());
    QSignalSpy changes(page, &ConfigurationShareWidget::expirationDateChanged);
    auto* calendarButton = child<QPushButton>(page, "pushButtonOpenCalendar");

    // The click on the calendar button blocks inside the modal dialog's own event loop, so the
    // answer must be queued first. The timer fires within that loop and presses the button that
    // ends it.
    QTimer::singleShot(50, [] {
        auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (open) QTest::mouseClick(open->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    });
    QTest::mouseClick(calendarButton, Qt::LeftButton);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(expiry->dateTime(), shown);

    const QDate day = QDate::currentDate().addDays(3);
    QTimer::singleShot(50, [day] {
        auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!open) return;
        open->findChild<QCalendarWidget*>()->setSelectedDate(day);
        // The hour box is recognised by its maximum of 23 and the minutes are left alone. The
        // expected result is 08:00, so the 30 minutes of the 10:30 shown in the field are not
        // carried over.
        for (QSpinBox* spin : open->findChildren<QSpinBox*>())
            if (spin->maximum() == 23) spin->setValue(8);
        QTest::mouseClick(open->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    QTest::mouseClick(calendarButton, Qt::LeftButton);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toDateTime(), QDateTime(day, QTime(8, 0), Qt::LocalTime));
}
