// The dialog and controller base, the widget bases and the GUI helpers: wrapping and
// forwarding, placement against a set of screens, style reloading, font fitting, the line
// edits' menu and the application focus listener.

#include "core/translations.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/popup_placement.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/stylesheetdialog.h"
#include "gui/foundation/widgetcontroller.h"
#include "gui/foundation/windowfocuslistener.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Checks the building blocks of the windows against live Qt objects: the controller that puts
// content into a dialog, the popup position arithmetic, the reloadable style sheet, small widget
// and font helpers, and the focus listener. Signals are counted with spies, and where a dialog
// should delete itself the deferred deletions are sent by hand before the result is read. The
// style sheet belongs to the whole application, so the fixture that changes it restores it after
// each test. The last test reads the embedded fonts and also needs the source tree on disk.
TEST(WidgetControllerTest, APlainWidgetIsWrappedInAStyledDialog) {
    auto* content = new QLabel("x");
    content->resize(120, 80);
    WidgetController controller(content, nullptr);
    QDialog* dialog = controller.dialog();
    ASSERT_NE(qobject_cast<StyleSheetDialog*>(dialog), nullptr);
    EXPECT_EQ(content->parentWidget(), dialog);
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_FALSE(dialog->windowIcon().isNull());
    EXPECT_EQ(controller.dialog(), dialog);

    QSignalSpy accepted(&controller, &WidgetController::accepted);
    QSignalSpy destroyed(&controller, &WidgetController::widgetDestroyed);
    // Showing twice must not connect the dialog's signals twice, or the single accept below would
    // be counted as two.
    controller.show();
    controller.show();
    dialog->accept();
    EXPECT_EQ(accepted.count(), 1);
    // The content is a child of the dialog and dies with it once the deletion is carried out. The
    // controller must then report the loss and hold a null widget instead of a dangling pointer.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_EQ(controller.widget(), nullptr);
}

TEST(WidgetControllerTest, ADialogContentIsShownUnchanged) {
    auto* content = new QDialog();
    // Sets the very flag that the wrapping of a plain widget removes, so unchanged flags prove
    // that a dialog passed in is not restyled.
    content->setWindowFlags(content->windowFlags() | Qt::WindowContextHelpButtonHint);
    const Qt::WindowFlags flags = content->windowFlags();
    WidgetController controller(content, nullptr);
    QSignalSpy rejected(&controller, &WidgetController::rejected);
    EXPECT_EQ(controller.dialog(), content);
    EXPECT_EQ(content->windowFlags(), flags);
    // A window without an icon of its own reports the application's, so either outcome means that
    // the controller set none.
    EXPECT_TRUE(content->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey() ||
                content->windowIcon().isNull());
    content->reject();
    EXPECT_EQ(rejected.count(), 1);
    // The rejected dialog still exists, since it was not set to delete itself on close, and the
    // test frees it.
    delete content;
}

TEST(PopupPlacementTest, PlacementAgainstScreens) {
    // Each screen has its full area first and its work area second; here the work area is 40
    // pixels shorter, which leaves room for a task bar at the bottom.
    const screen_area first{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
    const screen_area second{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)};
    const QSize popup(360, 520);
    struct row {
        const char* name;
        QPoint point;
        QVector<screen_area> screens;
        QPoint expected;
    };
    // The popup is centred on the point and then pushed into the work area. For (960, 540) that
    // gives 960 - 180 = 780 and 540 - 260 = 280; for x = 1925 on the second screen it gives 1745,
    // raised to the left edge 1920. The point (3190, 1000) lies below its work area but must still
    // pick the second screen, so the screen is chosen by its full area. Right and bottom limits
    // use QRect's inclusive edges, hence 1919 and not 1920.
    const std::vector<row> rows = {
        {"centred in the middle", {960, 540}, {first}, {780, 280}},
        {"bottom-right corner above the task bar", {1910, 1070}, {first}, {1919 - 360, 1039 - 520}},
        {"top-left corner", {5, 5}, {first}, {0, 0}},
        {"on the second screen", {3190, 1000}, {first, second}, {3199 - 360, 983 - 520}},
        {"second screen's left edge", {1925, 500}, {first, second}, {1920, 240}},
        {"outside every screen: the first", {-500, 500}, {first, second}, {0, 240}},
    };
    for (const row& r : rows)
        EXPECT_EQ(popup_position(r.point, popup, work_area_for(r.point, r.screens)), r.expected) << r.name;
    // Without any screen there is no area to fall back on, and the result is a null rectangle.
    EXPECT_EQ(work_area_for({1, 1}, {}), QRect());
}

TEST(WidgetControllerTest, APopupAtTheOriginIsNotMovedAndClosesWhenItLosesFocus) {
    auto* content = new QLabel("popup");
    WidgetController controller(content, nullptr);
    QDialog* dialog = controller.dialog();
    dialog->move(33, 44);
    // The point (0, 0) stands for no position, so the dialog has to stay where it was moved.
    controller.showAt(QPoint(0, 0));
    EXPECT_EQ(dialog->pos(), QPoint(33, 44));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QPointer<QDialog> watched(dialog);
    // The signal is emitted by hand, so the test does not depend on a window system that moves the
    // focus. The cast holds because a plain label is wrapped in a StyleSheetDialog.
    emit static_cast<StyleSheetDialog*>(dialog)->focusLost();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST(WidgetControllerTest, APopupAtAPointStaysOnTheScreen) {
    auto* content = new QLabel("popup");
    content->resize(200, 100);
    WidgetController controller(content, nullptr);
    // The area comes from the real screens, so the test holds for any resolution. Asking for the
    // bottom right corner would push most of the popup off the screen if it were only centred
    // there.
    const QRect area = work_area_for(QPoint(1, 1), application_screens());
    controller.showAt(area.bottomRight());
    EXPECT_TRUE(area.contains(controller.dialog()->geometry()));
    controller.dialog()->close();
}

// A new StyleSheetDialog puts the embedded sheet back, so building one in TearDown removes
// whatever a test dropped on the application, even when the test stopped early.
struct StyleSheetTest : ::testing::Test {
    void TearDown() override {
        StyleSheetDialog restore(nullptr, {}, Qt::WindowFlags());
    }
};

TEST_F(StyleSheetTest, KeysReloadAndADroppedSheetRestylesTheApplication) {
    StyleSheetDialog dialog(nullptr, {Qt::WA_DeleteOnClose}, Qt::WindowFlags());
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(StyleSheetDialog::styleSheetPath(), ":/style/global");
    const QString embedded = qApp->styleSheet();
    EXPECT_FALSE(embedded.isEmpty());

    // The name is in capitals because the extension must be recognised whatever its case.
    const QString path = QDir(QString::fromStdString(kestro_test::make_temp_dir("style"))).filePath("LOOK.QSS");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("QLabel { color: red; }");
    file.close();
    QMimeData data;
    // The style file is second in the list, so looking at the first address alone would not find
    // it.
    data.setUrls({QUrl::fromLocalFile("/tmp/notes.txt"), QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &drop);
    EXPECT_EQ(qApp->styleSheet(), "QLabel { color: red; }");

    // Opening for writing truncates the file, so it now differs from the sheet in use. That makes
    // a reload visible: plain R must leave the text red, Ctrl+R must bring blue, and F5 later
    // green.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("QLabel { color: blue; }");
    file.close();
    QTest::keyRelease(&dialog, Qt::Key_R);
    EXPECT_EQ(qApp->styleSheet(), "QLabel { color: red; }");
    QTest::keyRelease(&dialog, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(qApp->styleSheet(), "QLabel { color: blue; }");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("QLabel { color: green; }");
    file.close();
    QTest::keyRelease(&dialog, Qt::Key_F5);
    EXPECT_EQ(qApp->styleSheet(), "QLabel { color: green; }");

    // A dropped sheet lasts until the next dialog is built, which returns to the embedded one.
    StyleSheetDialog next(nullptr, {}, Qt::WindowFlags());
    EXPECT_EQ(qApp->styleSheet(), embedded);
}

TEST_F(StyleSheetTest, ADragWithoutAStyleFileIsRefused) {
    StyleSheetDialog dialog(nullptr, {}, Qt::WindowFlags());
    QMimeData data;
    // The name contains .qss but does not end in it, so a search anywhere in the name would
    // wrongly accept it.
    data.setUrls({QUrl::fromLocalFile("/tmp/a.qss.txt")});
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event is marked as refused first, so that only the dialog could turn it into an accepted
    // one.
    enter.ignore();
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST(CustomWidgetTest, ShowHideAndCloseSignalOnceEach) {
    CustomWidget widget(nullptr);
    QStringList seen;
    QObject::connect(&widget, &CustomWidget::displayed, [&] { seen << "displayed"; });
    QObject::connect(&widget, &CustomWidget::hidden, [&] { seen << "hidden"; });
    QObject::connect(&widget, &CustomWidget::closed, [&] { seen << "closed"; });
    widget.show();
    widget.hide();
    widget.show();
    widget.close();
    // Closing reports closed before hidden, because the close event is handled before the widget
    // is hidden; a plain hide must not report closed.
    EXPECT_EQ(seen, (QStringList{"displayed", "hidden", "displayed", "closed", "hidden"}));
}

TEST(FocusResetterTest, TakesTheFirstFocusOnlyOnce) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* resetter = new FocusResetter(&window);
    resetter->setGeometry(0, 0, 0, 0);
    window.show();
    // Focus events reach a widget only in the active window, so the window is activated by hand.
    QApplication::setActiveWindow(&window);
    QtMiscMethods::giveFocus(resetter);
    EXPECT_EQ(resetter->focusPolicy(), Qt::WheelFocus);
    // Once the focus moves on, the resetter must refuse any further focus, or the user would reach
    // this widget of no size again with the Tab key.
    edit->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(resetter->focusPolicy(), Qt::NoFocus);
}

TEST(QtMiscMethodsTest, FontFitting) {
    QLabel label;
    QFont font = label.font();
    font.setPointSize(12);
    label.setFont(font);
    label.resize(2000, 50);
    // The text would fit at a much larger size, yet 12 must stay: fitting may shrink a font but
    // not enlarge it.
    QtMiscMethods::fitFontToWidth("short", &label, 5);
    EXPECT_EQ(label.font().pointSize(), 12);
    label.resize(3, 50);
    // No size fits 200 letters into 3 pixels, so the search has to stop at 1, the smallest valid
    // point size.
    QtMiscMethods::fitFontToWidth(QString(200, 'W'), &label, 0);
    EXPECT_EQ(label.font().pointSize(), 1);
    QFont pixels = label.font();
    // A font sized in pixels has no point size (Qt reports -1), so it must be left as it is even
    // though a height of 2 is far too small for it.
    pixels.setPixelSize(30);
    label.setFont(pixels);
    QtMiscMethods::fitFontToGivenHeight("tall", 2, &label, 0);
    EXPECT_EQ(label.font().pixelSize(), 30);
}

TEST(QtMiscMethodsTest, EqualisingTakesTheFirstSmallestFont) {
    QLabel a, b, c;
    QFont ten = a.font(), nine_b = b.font(), nine_c = c.font();
    ten.setPointSize(10);
    nine_b.setPointSize(9);
    nine_b.setFamily("Serif");
    nine_c.setPointSize(9);
    nine_c.setFamily("Monospace");
    a.setFont(ten);
    b.setFont(nine_b);
    c.setFont(nine_c);
    // The sizes are 10, 9 and 9. The tie goes to the first, so all three labels must take b's
    // whole font, including its Serif family, and not c's.
    QtMiscMethods::equaliseFonts({&a, &b, &c});
    for (QLabel* label : {&a, &b, &c}) EXPECT_EQ(label->font(), b.font());
}

// Turns a menu into comparable texts: a separator becomes "-", the shortcut after the tab is cut
// off, and a disabled entry is marked. A disabled "Cut" followed by a tab and its shortcut gives
// "Cut (off)".
QStringList menu_entries(QMenu* menu) {
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QString("-") : action->text().section('\t', 0, 0) +
                                                             (action->isEnabled() ? "" : " (off)"));
    return entries;
}

TEST(QtMiscMethodsTest, TheLineEditMenuFollowsTheEditsState) {
    translations::instance()->load();
        translations::instance()->set_language("en");
    QLineEdit read_only("text");
    read_only.setReadOnly(true);
    read_only.selectAll();
    // For a read-only edit the entries that change the text are left out altogether, not just
    // disabled.
    EXPECT_EQ(menu_entries(QtMiscMethods::contextMenu(&read_only)), (QStringList{"Copy", "-", "Select all"}));

    QLineEdit password("secret");
    password.setEchoMode(QLineEdit::Password);
    // Everything is selected, so Cut and Copy can be off only because of the password mode, which
    // keeps the hidden text from the clipboard.
    password.selectAll();
    const QStringList entries = menu_entries(QtMiscMethods::contextMenu(&password));
    EXPECT_TRUE(entries.contains("Cut (off)"));
    EXPECT_TRUE(entries.contains("Copy (off)"));
    EXPECT_TRUE(entries.contains("Select all"));

    QLineEdit empty;
    QMenu* menu = QtMiscMethods::contextMenu(&empty);
    EXPECT_EQ(menu->objectName(), "TessalyPopupMenu");
    // The edit is the menu's parent, so the menu is freed together with it and the caller does not
    // delete it.
    EXPECT_EQ(menu->parent(), &empty);
    EXPECT_EQ(menu_entries(menu).first(), "Undo (off)");
    EXPECT_EQ(menu_entries(menu).last(), "Select all (off)");
    EXPECT_EQ(QtMiscMethods::contextMenu(nullptr), nullptr);
}

TEST(WindowFocusListenerTest, StopThenStartLeavesOneConnection) {
    windowfocuslistener* listener = windowfocuslistener::instance();
    QSignalSpy lost(listener, &windowfocuslistener::focusLost);
    listener->start();
    listener->stop();
    listener->start();
    // A signal can be invoked by name through the meta-object, which imitates the application
    // losing its focus: no widget has it afterwards. If stop had left the first connection in
    // place, this single change would be counted twice.
    QMetaObject::invokeMethod(qApp, "focusChanged", Q_ARG(QWidget*, nullptr), Q_ARG(QWidget*, nullptr));
    EXPECT_EQ(lost.count(), 1);
    windowfocuslistener::destroy_instance();
}

// The five application fonts and the style sheet's family come from fonts embedded under the
// names the windows use: freely licensed faces, with their licences in the source tree beside
// the list that embeds them.
TEST(AppFontsTest, TheEmbeddedFacesStandForTheFamiliesTheWindowsName) {
    AppFonts* fonts = AppFonts::instance();
    for (const char* resource : {":/font/Nunito sans", ":/Fonts/segoeui.ttf", ":/Fonts/segoeuisl.ttf"}) {
        QFile file(QString::fromLatin1(resource));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << resource;
        EXPECT_EQ(file.read(4), QByteArray("\x00\x01\x00\x00", 4)) << resource << " is a TrueType font";
    }
    // QFontInfo names the face that was really matched, whereas QFont would only repeat the family
    // asked for.
    for (QFont* font : {&fonts->regular10(), &fonts->regular9()})
        EXPECT_EQ(QFontInfo(*font).family(), QStringLiteral("Open Sans"));
    for (QFont* font : {&fonts->semilight9(), &fonts->semilight10(), &fonts->semilight11()})
        EXPECT_EQ(QFontInfo(*font).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Nunito Sans"))).family(), QStringLiteral("Open Sans"));
    EXPECT_EQ(fonts->semilight11().pointSize(), 11);
    EXPECT_EQ(fonts->regular9().pointSize(), 9);

    const QString licences = QString::fromStdString(kestro_test::source_dir()) + "/Client/gui/resources/fonts/";
    for (const char* name : {"fonts.qrc.in", "LICENSE-Apache-2.0.txt", "LICENSE-DejaVu.txt", "README.md"})
        EXPECT_TRUE(QFileInfo(licences + name).isFile()) << name;
}

}  // namespace
