// Grouped warnings: texts posted close together give one alert per type, shown once no text of
// that type has come for the grouping window, with the list as details.

#include "core/translations.h"
#include "gui/messages/messageaggregator.h"
#include "gui/messages/messagedialog.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// What one dialog showed, copied out so that a test can still check it after the dialog is closed.
struct shown_alert {
    QString message;
    QString details;
    bool details_shown = false;
    bool details_button = false;
    // The text the user reads without clicking anything.
    QString visible() const { return details_shown ? message + "\n" + details : message; }
};

// The alerts on screen, oldest first; they are closed once read.
std::vector<shown_alert> take_alerts() {
    std::vector<shown_alert> alerts;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<MessageDialog*>(w);
        // Other top-level widgets and dialogs that are already closed are passed over, so an alert
        // is not counted twice.
        if (!dialog || !dialog->isVisible()) continue;
        // The children are found by object name, so these names must match the ones the dialog
        // gives them. Visibility has to be read before close(), since isVisible() is false for a
        // child of a hidden window.
        alerts.push_back({dialog->findChild<QLabel*>(QStringLiteral("message"))->text(),
                          dialog->findChild<QTextBrowser*>(QStringLiteral("detailText"))->toPlainText(),
                          dialog->findChild<QWidget*>(QStringLiteral("scrollArea"))->isVisible(),
                          dialog->findChild<QWidget*>(QStringLiteral("detailBtn"))->isVisible()});
        dialog->close();
    }
    // Carries out deletions that closing has scheduled now, instead of leaving them to a later
    // event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return alerts;
}

// Posts go through static calls and alerts are top-level windows, so both outlive a test; the
// fixture clears them on each side.
struct MessageAggregatorTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load_language("en");
        take_alerts();
    }
    void TearDown() override {
        // Longer than the grouping window, so a group still pending appears here and is closed
        // instead of turning up in the next test.
        QTest::qWait(250);
        take_alerts();
    }
};

TEST_F(MessageAggregatorTest, OneRefusalGivesOneAlertAfterTheWindow) {
    MessageAggregator::post(1, QStringLiteral("/home/a/Projets"));
    QTest::qWait(40);
    EXPECT_TRUE(take_alerts().empty()) << "nothing before the grouping window has passed";
    // With the 40 ms above, about 240 ms have passed since the post, so the window has to end
    // between those two moments.
    QTest::qWait(200);
    const auto alerts = take_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].message.startsWith(QStringLiteral("Folder move forbidden by the platform")));
    EXPECT_TRUE(alerts[0].message.endsWith(QStringLiteral("\n/home/a/Projets")));
    // The path is read once: no details repeat it.
    EXPECT_TRUE(alerts[0].details.isEmpty());
    EXPECT_FALSE(alerts[0].details_button);
    EXPECT_EQ(alerts[0].visible().count(QStringLiteral("/home/a/Projets")), 1);
}

TEST_F(MessageAggregatorTest, ABurstFromAWorkerThreadGivesOneAlertListingEveryPathInOrder) {
    std::thread worker([] {
        for (int i = 0; i < 5; ++i) {
            MessageAggregator::post(1, QStringLiteral("/home/a/%1").arg(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // join() runs no event loop, so timers of the main thread can fire only in the waits that
    // follow.
    worker.join();
    // The first post is now at least 160 ms old but the last only about 80 ms, as the worker also
    // sleeps after its final post.
    QTest::qWait(60);
    EXPECT_TRUE(take_alerts().empty()) << "the last post pushed the window";
    QTest::qWait(200);
    const auto alerts = take_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    const QString list = QStringLiteral("/home/a/0\n/home/a/1\n/home/a/2\n/home/a/3\n/home/a/4");
    // The sentence, then the list once, in the details shown at once.
    EXPECT_EQ(alerts[0].message, QStringLiteral("Folder moves forbidden by the platform, you either don't have the "
                                                "permission or folders with the same names already exist"));
    EXPECT_EQ(alerts[0].details, list);
    EXPECT_TRUE(alerts[0].details_shown);
    // Counted over message and details together, so a path repeated in both would give 2 and fail.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(alerts[0].visible().count(QStringLiteral("/home/a/%1").arg(i)), 1) << i;
}

TEST_F(MessageAggregatorTest, PostsFarApartGiveSeparateAlerts) {
    MessageAggregator::post(1, QStringLiteral("/first"));
    // Well past the grouping window, so the first group is closed before the second post arrives.
    QTest::qWait(300);
    MessageAggregator::post(1, QStringLiteral("/second"));
    QTest::qWait(300);
    // Both are on screen: the first was not replaced by the second.
    const auto alerts = take_alerts();
    ASSERT_EQ(alerts.size(), 2u);
    // Takes the last line of each message, which is the path when a group holds one text; sorting
    // keeps the check independent of the order in which the alerts were read.
    QStringList ends{alerts[0].message.section(QLatin1Char('\n'), -1), alerts[1].message.section(QLatin1Char('\n'), -1)};
    ends.sort();
    EXPECT_EQ(ends, (QStringList{QStringLiteral("/first"), QStringLiteral("/second")}));
}

// Three types posted together must give two alerts: types 0 and 1 each keep their own group, and
// type 7 gives none.
TEST_F(MessageAggregatorTest, TypesAreGroupedApartAndUnknownTypesAreDropped) {
    MessageAggregator::post(1, QStringLiteral("/refused"));
    MessageAggregator::post(0, QStringLiteral("/not-synced"));
    MessageAggregator::post(7, QStringLiteral("/unknown"));
    QTest::qWait(300);
    const auto alerts = take_alerts();
    ASSERT_EQ(alerts.size(), 2u);
    bool saw_type0 = false, saw_type1 = false;
    for (const auto& alert : alerts) {
        // Type 0 puts the path inside its sentence, while type 1 puts it on a line of its own at
        // the end, hence the two kinds of comparison.
        saw_type0 |= alert.message == QStringLiteral("Could not move /not-synced, this folder is not synchronised");
        saw_type1 |= alert.message.endsWith(QStringLiteral("\n/refused"));
        EXPECT_FALSE(alert.message.contains(QStringLiteral("/unknown")));
    }
    EXPECT_TRUE(saw_type0);
    EXPECT_TRUE(saw_type1);
    // The dropped texts do not come back with a later group of that type.
    MessageAggregator::post(0, QStringLiteral("/later"));
    QTest::qWait(300);
    const auto later = take_alerts();
    ASSERT_EQ(later.size(), 1u);
    // Full equality also shows that "/not-synced", already reported, is no longer in the group.
    EXPECT_EQ(later[0].message, QStringLiteral("Could not move /later, this folder is not synchronised"));
}

TEST_F(MessageAggregatorTest, PathsAreNeverReadAsMarkup) {
    MessageAggregator::post(1, QStringLiteral("/home/<b>a</b>"));
    QTest::qWait(300);
    // Only inspects the dialogs and leaves them open, because take_alerts() below still has to
    // count them. A label left on Qt's automatic format could take the <b> in this path for rich
    // text.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<MessageDialog*>(w)) {
            EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("message"))->textFormat(), Qt::PlainText);
        }
    }
    // Makes sure there was an alert to inspect; with none, the loop above would pass without
    // checking anything.
    EXPECT_EQ(take_alerts().size(), 1u);
}

}  // namespace
