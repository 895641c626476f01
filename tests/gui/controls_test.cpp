// The older windows' controls: the states they publish for style sheets, the date field that
// can be empty, the placeholder edit, the hover scroll bar, the tab items and the tray arrow.

#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalydateedit.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/foundation/tessalyscrollbar.h"
#include "gui/foundation/tessalytabmenuitem.h"
#include "gui/foundation/trayarrow.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives small widgets with synthetic mouse, key, enter and leave events and reads back what they
// publish: dynamic properties, geometry, text, signals and painted pixels. Properties are compared
// as strings, so a boolean reads as "true" or "false" and a property that was never set gives an
// empty string. The widgets have no parent or live in a local window, and are shown where
// visibility, layout or focus matters. Timed behaviour is waited for with the event loop running,
// since a blocked loop would keep timers from firing.
QString state_of(const QObject* object, const char* property) { return object->property(property).toString(); }

// The expected value for the tab item's four widgets, which must all carry the same look at the
// same time.
QStringList four(const char* look) { return QStringList{look, look, look, look}; }

TEST(TessalyButtonTest, ClickedComesOnReleaseWithThePressedLookMeanwhile) {
    TessalyButton button(nullptr, "ok", QString(), QSize(), QSize(), true, 0);
    // The spy counts emissions, which tells a click sent too early, at the press, from one sent at
    // the release.
    QSignalSpy clicked(&button, &TessalyButton::clicked);
    EXPECT_EQ(state_of(&button, "bouton_pressed"), "false");
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(state_of(&button, "bouton_pressed"), "true");
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(state_of(&button, "bouton_pressed"), "false");
    EXPECT_EQ(clicked.count(), 1);
    // The space key follows the same path as the mouse: the press changes only the look, and the
    // release brings the second click.
    QTest::keyPress(&button, Qt::Key_Space);
    EXPECT_EQ(state_of(&button, "bouton_pressed"), "true");
    QTest::keyRelease(&button, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 2);
}

TEST(TessalyButtonTest, WithoutThePressedLookThePropertyNeverChanges) {
    TessalyButton button(nullptr, "plain", QString(), QSize(), QSize(), false, 0);
    // The sixth constructor argument is false here and true in the test before; with it off, a
    // press leaves the property at its starting value.
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(state_of(&button, "bouton_pressed"), "false");
}

TEST(TessalyButtonTest, AnEmptyImageMakesATextOnlyButtonWithNamedLabels) {
    TessalyButton button(nullptr, "save", QString(), QSize(40, 20), QSize(200, 30), false, 0);
    // Kind 0 was asked for, but the empty image path turns it into 4 and no image label is
    // created.
    EXPECT_EQ(button.layoutKind(), 4);
    EXPECT_EQ(button.imageLabel(), nullptr);
    ASSERT_NE(button.textLabel(), nullptr);
    EXPECT_EQ(button.textLabel()->objectName(), "save_text");
    // The first size is the minimum and the second the maximum, so 40 comes from 40 x 20 and 30
    // from 200 x 30.
    EXPECT_EQ(button.minimumWidth(), 40);
    EXPECT_EQ(button.maximumHeight(), 30);
    button.setText("Save", false);
    EXPECT_EQ(button.textLabel()->text(), "Save");

    // With an image path, kind 3 does the reverse: there is an image label and the text label is
    // null, so callers must test either pointer before use.
    TessalyButton image_only(nullptr, "logo", ":/icons/logo", QSize(), QSize(), false, 3);
    ASSERT_NE(image_only.imageLabel(), nullptr);
    EXPECT_EQ(image_only.imageLabel()->objectName(), "logo_image");
    EXPECT_EQ(image_only.textLabel(), nullptr);
}

// Whatever layout kind asks for an image, an empty image path gives a text-only button whose
// text is shown whole.
TEST(TessalyButtonTest, EveryKindWithoutImageIsATextButtonShowingItsWholeText) {
    for (int kind = 0; kind <= 4; ++kind) {
        SCOPED_TRACE(kind);
        QWidget window;
        window.resize(300, 100);
        auto* button = new TessalyButton(&window, "b", QString(), QSize(), QSize(), false, kind);
        EXPECT_EQ(button->layoutKind(), 4);
        EXPECT_EQ(button->imageLabel(), nullptr);
        ASSERT_NE(button->textLabel(), nullptr);
        button->setText("Resume synchronisation", false);
        // The button gets exactly the size it asks for, so the checks below show whether that hint
        // leaves room for the whole text in the current font.
        button->resize(button->sizeHint());
        window.show();
        // The layout places the label once the window is shown and its events are handled; before
        // that its width and height are not the final ones.
        QApplication::processEvents();
        const QLabel* text = button->textLabel();
        EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(text->text()));
        EXPECT_GE(text->height(), text->fontMetrics().height());
    }
}

TEST(TessalyButtonTest, AReceiverMayDeleteTheButton) {
    // QPointer becomes null when its object is destroyed, so the last line can see the deletion
    // without touching freed memory.
    QPointer<TessalyButton> button = new TessalyButton(nullptr, "gone", QString(), QSize(), QSize(), true, 0);
    // The slot runs inside the button's own release handling, so the object is gone before that
    // handler returns and no member may be used after the emission.
    QObject::connect(button.data(), &TessalyButton::clicked, [&] { delete button.data(); });
    QTest::mousePress(button.data(), Qt::LeftButton);
    QTest::mouseRelease(button.data(), Qt::LeftButton);
    EXPECT_TRUE(button.isNull());
}

TEST(NullDateEditTest, TheMinimumDateStandsForNoDate) {
    NullDateEdit edit(nullptr);
    edit.setDate(QDate());
    EXPECT_TRUE(edit.nullDate().isNull());
    // A field without a date shows a single space, not an empty string.
    EXPECT_EQ(edit.text(), " ");
    edit.setDate(QDate(2026, 3, 14));
    EXPECT_EQ(edit.nullDate(), QDate(2026, 3, 14));
    edit.clear();
    EXPECT_TRUE(edit.nullDate().isNull());
    // Setting the minimum date outright also reads as no date, so that one day cannot be held as a
    // real value.
    edit.setDate(edit.minimumDate());
    EXPECT_TRUE(edit.nullDate().isNull());
}

TEST(TessalyDateEditTest, AnEmptyFieldHidesClearAndTheCalendarButtonFillsTheDefault) {
    QWidget window;
    TessalyDateEdit field(&window, QSize(160, 24), QDate(2026, 1, 2), "fr_FR");
    window.show();
    // The field is 160 wide and 24 high: the calendar button starts at 160 - 24 = 136 and the
    // clear button another 24 to its left, at 112.
    EXPECT_EQ(field.calendarButton()->geometry().topLeft(), QPoint(136, 0));
    EXPECT_EQ(field.clearButton()->geometry().topLeft(), QPoint(112, 0));
    field.setDate(QDate());
    EXPECT_TRUE(field.date().isNull());
    EXPECT_FALSE(field.clearButton()->isVisible());
    QTest::mouseClick(field.calendarButton(), Qt::LeftButton);
    EXPECT_EQ(field.date(), QDate(2026, 1, 2));
    EXPECT_TRUE(field.clearButton()->isVisible());
    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(field.date().isNull());
    EXPECT_FALSE(field.clearButton()->isVisible());
    EXPECT_EQ(field.calendar()->objectName(), "TessalyCalendar");
    EXPECT_EQ(field.calendar()->firstDayOfWeek(), Qt::Monday);
    // Qt's calendar paints weekend days in a colour of their own unless told otherwise; here
    // Sunday must look like Monday.
    EXPECT_EQ(field.calendar()->weekdayTextFormat(Qt::Sunday).foreground(),
              field.calendar()->weekdayTextFormat(Qt::Monday).foreground());
}

// Each test starts with an edit that shows its placeholder and has no input from the user yet.
struct PlaceHolderTest : ::testing::Test {
    PlaceHolderTest() {
        edit.setPlaceHolderText("Name");
        edit.show();
        edit.setFocus();
    }
    PlaceHolderLineEdit edit{nullptr};
};

TEST_F(PlaceHolderTest, TypingReplacesThePlaceholderAndEmptyingBringsItBack) {
    EXPECT_EQ(edit.text(), "Name");
    // The placeholder is held as the edit's actual text, so text() returns it; realText() tells it
    // from input and is empty here.
    EXPECT_EQ(edit.realText(), "");
    EXPECT_EQ(state_of(&edit, "placeholder"), "true");
    QTest::keyClick(&edit, Qt::Key_X);
    EXPECT_EQ(edit.text(), "x");
    EXPECT_EQ(edit.realText(), "x");
    EXPECT_EQ(state_of(&edit, "placeholder"), "false");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "Name");
    EXPECT_EQ(edit.cursorPosition(), 0);
    EXPECT_EQ(state_of(&edit, "placeholder"), "true");
}

TEST_F(PlaceHolderTest, DeletionKeysAndCursorMovesDoNothingWhileItShows) {
    // In an ordinary edit with the cursor at 0, Delete would take the N from "Name" and End or
    // Right would move the cursor; here the text and the position must both stay.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_End, Qt::Key_Right}) {
        QTest::keyClick(&edit, key);
        EXPECT_EQ(edit.text(), "Name") << key;
        EXPECT_EQ(edit.cursorPosition(), 0) << key;
    }
    // Taking the placeholder away while it shows must also remove its text and reset the property,
    // or it would pass for input.
    edit.setPlaceHolderText(QString());
    EXPECT_EQ(edit.text(), "");
    EXPECT_EQ(state_of(&edit, "placeholder"), "false");
}

TEST(TessalyScrollBarTest, ShownOnWheelAndHiddenTwoSecondsLater) {
    TessalyScrollBar bar(false, nullptr);
    EXPECT_EQ(state_of(&bar, "TessalyScrollBarVisible"), "false");
    bar.markActive();
    EXPECT_EQ(state_of(&bar, "TessalyScrollBarVisible"), "true");
    // The wait ends as soon as the bar hides; the 10 s are only a limit for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_of(&bar, "TessalyScrollBarVisible") == "false"; }, 10000));

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&bar, &enter);
    EXPECT_EQ(state_of(&bar, "TessalyScrollBarVisible"), "true");
    bar.markActive();
    // Waits 300 ms past the hiding delay, so a timer that ignored the pointer would have hidden
    // the bar by now.
    QTest::qWait(TessalyScrollBar::hide_delay_ms + 300);
    EXPECT_EQ(state_of(&bar, "TessalyScrollBarVisible"), "true");  // still hovered
    QEvent leave(QEvent::Leave);
    // The delay has already run out, so leaving hides the bar at once and not after another wait.
    QApplication::sendEvent(&bar, &leave);
    EXPECT_EQ(state_of(&bar, "TessalyScrollBarVisible"), "false");
}

TEST(TessalyScrollBarTest, AnAlwaysVisibleBarNeverChanges) {
    TessalyScrollBar bar(true, nullptr);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&bar, &leave);
    bar.markActive();
    EXPECT_EQ(state_of(&bar, "TessalyScrollBarVisible"), "true");
    EXPECT_EQ(bar.objectName(), "TessalyScrollBar");
}

// A menu that switches nothing and writes down each request with its index and notify flag, in the
// order received.
struct recording_menu : tab_selector {
    std::vector<std::pair<int, bool>> selected;
    void selectTab(int index, bool notify) override { selected.emplace_back(index, notify); }
};

TEST(TessalyTabMenuItemTest, LooksOnAllFourWidgetsAndSelectionThroughTheMenu) {
    recording_menu menu;
    TessalyTabMenuItem item("General", 3, &menu);
    const auto looks = [&] {
        QStringList values;
        for (QObject* o : std::initializer_list<QObject*>{item.textLabel(), item.pinkSeparator(), item.redSeparator(), &item})
            values << state_of(o, "TessalyTabMenuItem");
        return values;
    };
    EXPECT_EQ(looks(), four("normal"));
    // The graphics effect belongs to the look: it is set in the normal state and removed, not just
    // switched off, in the active one.
    EXPECT_NE(item.graphicsEffect(), nullptr);
    item.setActive(true);
    EXPECT_EQ(looks(), four("active"));
    EXPECT_EQ(item.graphicsEffect(), nullptr);
    item.setItemEnabled(false);
    EXPECT_EQ(looks(), four("disabled"));
    item.setItemEnabled(false);
    EXPECT_EQ(looks(), four("disabled"));
    // Enabling leads to the normal look, not back to the active one the item had before it was
    // disabled.
    item.setItemEnabled(true);
    EXPECT_EQ(looks(), four("normal"));
    // The mouse press and the release of Return each ask the menu for a selection and the release
    // of A does not, hence two entries. The first carries the item's index 3 with notify false.
    QTest::mousePress(&item, Qt::LeftButton);
    QTest::keyRelease(&item, Qt::Key_Return);
    QTest::keyRelease(&item, Qt::Key_A);
    ASSERT_EQ(menu.selected.size(), 2u);
    EXPECT_EQ(menu.selected[0], std::make_pair(3, false));
    EXPECT_EQ(item.textLabel()->objectName(), "lTessalyTabMenuItemText");
}

TEST(TrayArrowTest, PaintsOnlyItsTriangleInEachDirection) {
    struct row {
        int direction;
        QSize size;
        QPoint inside;
        QPoint outside;
    };
    // Each row has one point in the triangle and one in a corner it leaves free. For the up arrow
    // in 40 x 10, (19, 6) is under the tip and (2, 1) lies at the top left; the other rows turn
    // this round.
    const std::vector<row> rows = {
        {TrayArrow::up, {40, 10}, {19, 6}, {2, 1}},
        {TrayArrow::down, {40, 10}, {19, 3}, {2, 8}},
        {TrayArrow::left, {10, 40}, {6, 19}, {1, 2}},
        {TrayArrow::right, {10, 40}, {3, 19}, {8, 2}},
    };
    for (const row& r : rows) {
        QWidget window;
        TrayArrow arrow(r.direction, &window);
        arrow.setText("never shown");
        arrow.resize(r.size);
        QImage image(r.size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Empty render flags leave out the window background and child widgets, so what lands on
        // the transparent image is the arrow's own painting.
        arrow.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        const QColor in = image.pixelColor(r.inside);
        // The triangle is translucent, and the small margins allow for rounding when it is
        // blended.
        EXPECT_NEAR(in.alpha(), 140, 2) << r.direction;
        EXPECT_NEAR(in.red(), 35, 3) << r.direction;
        EXPECT_EQ(image.pixelColor(r.outside).alpha(), 0) << r.direction;
    }
    QWidget window;
    // Direction 7 gives no triangle: even the centre of the widget stays transparent.
    TrayArrow none(7, &window);
    none.resize(40, 40);
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    none.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(image.pixelColor(20, 20).alpha(), 0);
}

}  // namespace
