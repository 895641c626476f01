// The older message box: the buttons its description makes, their indices, callbacks and
// actions, its widths, and its results under exec().

#include "core/translations.h"
#include "gui/messages/tessalymessagebox.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

struct TessalyMessageBoxTest : ::testing::Test {
    void SetUp() override { translations::instance()->load_language("en"); }
};

// Runs the box and, once it is on screen, does what the test asks; returns exec()'s result.
int exec_and(TessalyMessageBox& box, const std::function<void()>& act) {
    // The timer is set before exec() blocks and fires once exec's own event loop runs, so the
    // action meets a box that is on screen. The box is held by reference, which is sound because
    // this function returns only after exec() has.
    QTimer::singleShot(0, [&box, act] {
        EXPECT_TRUE(box.isVisible());
        act();
        // Whatever the action did, the test must not hang.
        QTimer::singleShot(300, &box, [&box] {
            // The value 42 differs from the 0 and 1 that the buttons give, so a test that gets it
            // knows the box was still open 300 ms after the action.
            if (box.isVisible()) box.done(42);
        });
    });
    return box.exec();
}

TEST_F(TessalyMessageBoxTest, ShortFormMakesCancelThenAcceptAndExecReportsWhichWasPressed) {
    struct row {
        int index;
        int result;
    };
    // Each row needs a box of its own, since pressing a button ends exec(). The index of the
    // button and the result agree here: 0 for cancel, 1 for accept.
    for (const row r : {row{0, 0}, row{1, 1}}) {
        TessalyMessageBox box("Title", "Text", false, nullptr);
        const auto buttons = box.buttons();
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("CANCEL"));
        EXPECT_TRUE(buttons[0]->styleSheet().contains(QStringLiteral("border: 1px solid #D73F3F")));
        EXPECT_EQ(buttons[1]->text(), QStringLiteral("ACCEPT"));
        EXPECT_TRUE(buttons[1]->styleSheet().contains(QStringLiteral("background-color: #D73F3F")));
        EXPECT_EQ(exec_and(box, [&] { QTest::mouseClick(buttons[std::size_t(r.index)], Qt::LeftButton); }), r.result);
    }
    TessalyMessageBox escaped("Title", "Text", false, nullptr);
    // Escape gives the same result as the cancel button, so callers need not tell the two apart.
    EXPECT_EQ(exec_and(escaped, [&] { QTest::keyClick(&escaped, Qt::Key_Escape); }), 0);
}

TEST_F(TessalyMessageBoxTest, ShortFormWithoutCancelHasOneButtonAndItsOwnText) {
    // The two zeros stand for widths that are not given, and the last argument replaces the text
    // of the accept button.
    TessalyMessageBox box("Title", "Text", true, nullptr, 0, 0, "SHOW REPORT");
    const auto buttons = box.buttons();
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("SHOW REPORT"));
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("MessageBoxTitle"))->text(), QStringLiteral("Title"));
    EXPECT_EQ(box.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
}

TEST_F(TessalyMessageBoxTest, DescribedButtonsTheirIndicesCallbacksAndActions) {
    std::vector<int> calls;
    // The callback holds this by reference, so one button can refuse first and agree later while
    // the same box stays open.
    bool allow = false;
    MessageBoxSpec spec;
    spec.title = "T";
    spec.text = "<p>Text with a <a href=\"https://example.org\">link</a></p>";
    // A callback that returns false keeps the box open. One that returns true lets the last value
    // decide: 0 ends exec() with 1, 1 ends it with 0, and 2 leaves the box open.
    spec.buttons.push_back({"keeps open", 0, [&](int i) { calls.push_back(i); return allow; }, 0});
    // A second value of 2 makes no button, and indices count only the buttons made. The fourth
    // description, "rejects", therefore becomes button 2, and its callback receives 2.
    spec.buttons.push_back({"skipped", 2, nullptr, 0});
    spec.buttons.push_back({"does nothing", 1, nullptr, 2});
    spec.buttons.push_back({"rejects", 1, [&](int i) { calls.push_back(i); return true; }, 1});
    spec.minimumWidth = 500;
    TessalyMessageBox box(spec, nullptr);
    const auto buttons = box.buttons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("keeps open"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("does nothing"));
    EXPECT_EQ(buttons[2]->text(), QStringLiteral("rejects"));
    EXPECT_EQ(buttons[0]->minimumHeight(), buttons[2]->minimumHeight());
    EXPECT_GE(box.width(), 500);
    auto* text = box.findChild<QLabel*>(QStringLiteral("MessageBoxText"));
    EXPECT_EQ(text->textFormat(), Qt::RichText);
    EXPECT_TRUE(text->openExternalLinks());

    const int result = exec_and(box, [&] {
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        EXPECT_TRUE(box.isVisible()) << "a refusing callback and an action of 2 leave the box open";
        allow = true;
        QTest::mouseClick(buttons[0], Qt::LeftButton);
    });
    EXPECT_EQ(result, 1);
    // Button 0 was pressed twice, refused and then allowed, and its callback ran both times. The
    // button between them has no callback and adds nothing.
    EXPECT_EQ(calls, (std::vector<int>{0, 0}));

    calls.clear();
    // A second box from the same description shows that the first run used nothing up. Its
    // callbacks still write to the same vector, hence the clear() before it.
    TessalyMessageBox again(spec, nullptr);
    EXPECT_EQ(exec_and(again, [&] { QTest::mouseClick(again.buttons()[2], Qt::LeftButton); }), 0);
    EXPECT_EQ(calls, (std::vector<int>{2}));
}

TEST_F(TessalyMessageBoxTest, ACallbackThatThrowsKeepsTheBoxOpenAndIsLogged) {
    kestro_test::log_capture log;
    MessageBoxSpec spec;
    spec.title = "T";
    spec.text = "x";
    // The return type is written out because a lambda that only throws would be deduced to return
    // void, which does not convert to a callback returning bool.
    spec.buttons.push_back({"fails", 0, [](int) -> bool { throw std::runtime_error("cannot remove folder"); }, 0});
    TessalyMessageBox box(spec, nullptr);
    const int result = exec_and(box, [&] {
        QTest::mouseClick(box.buttons()[0], Qt::LeftButton);
        EXPECT_TRUE(box.isVisible());
    });
    EXPECT_EQ(result, 42) << "closed by the test's own guard, not by the failed button";
    EXPECT_NE(log.text().find("cannot remove folder"), std::string::npos);
}

TEST_F(TessalyMessageBoxTest, WidthsAreAppliedOnlyWhenGiven) {
    TessalyMessageBox wide("T", "x", true, nullptr, 500, 0);
    EXPECT_EQ(wide.minimumWidth(), 500);
    // A width of 0 leaves Qt's own limit in place instead of setting a maximum of zero.
    EXPECT_EQ(wide.maximumWidth(), QWIDGETSIZE_MAX);
    TessalyMessageBox narrow("T", "x", true, nullptr, 0, 300);
    EXPECT_EQ(narrow.maximumWidth(), 300);
    EXPECT_LE(narrow.width(), 300);
}

// A frameless white box shown over a white window: its edge is drawn, all round, and its
// texts keep away from it.
TEST_F(TessalyMessageBoxTest, TheBoxDrawsItsBorderAndItsTextsKeepAwayFromIt) {
    TessalyMessageBox box(translations::instance()->tr("TL_GUI_HELPER_TITLE"),
                          translations::instance()->tr("TL_GUI_HELPER_INSTALLATION_NEEDED"), false, nullptr, 600, 0);
    box.show();
    QApplication::processEvents();
    const QImage drawn = box.grab().toImage();
    const QRgb edge = QColor(0xCF, 0xCF, 0xCF).rgb();
    // The points are one corner and the middle of each side, so a border missing on a single side
    // is caught.
    for (const QPoint& at : {QPoint(0, 0), QPoint(drawn.width() / 2, 0), QPoint(drawn.width() - 1, drawn.height() / 2),
                             QPoint(drawn.width() / 2, drawn.height() - 1), QPoint(0, drawn.height() / 2)})
        EXPECT_EQ(QColor(drawn.pixel(at)).rgb(), edge) << at.x() << "," << at.y();
    EXPECT_NE(QColor(drawn.pixel(drawn.width() / 2, 1)).rgb(), edge) << "a line, not a fill";
    for (const char* name : {"MessageBoxTitle", "MessageBoxText"}) {
        const QLabel* label = box.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr);
        // A label's own position is relative to its parent widget, so it is mapped to the box
        // before the distances are measured.
        const QRect inside(label->mapTo(&box, QPoint(0, 0)), label->size());
        EXPECT_GE(inside.left(), 8) << name;
        EXPECT_GE(inside.top(), 8) << name;
        // QRect::right() is the last column inside the label. In a box 600 wide the columns run
        // from 0 to 599, so a right of at most 591 leaves the eight columns 592 to 599 free, the
        // same gap as on the left.
        EXPECT_LE(inside.right(), box.width() - 9) << name;
    }
}

}  // namespace
