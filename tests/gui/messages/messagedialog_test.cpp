// The message dialog and its controller: buttons, answers, titles by type, details, the hand
// over from worker threads and the life of the dialog against the controller's.

#include "core/translations.h"
#include "gui/messages/messagecontroller.h"
#include "gui/messages/messagedialog.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Drives real MessageDialog windows and their MessageController with simulated clicks and keys,
// then checks what is visible and which answer comes back. English texts are loaded before each
// test because titles and labels are compared literally, and leftover dialogs are deleted
// afterwards so that open_dialogs() starts from zero. Heap dialogs delete themselves on closing,
// but only when the event loop gets to it, so tests call process_deletions() before looking at
// what survived. Dialogs on the stack switch that self-deletion off first. Controller tests pump
// events between show() and dialog(), since the window is built by the event loop.
struct MessageDialogTest : ::testing::Test {
    void SetUp() override { translations::instance()->load_language("en"); }
    void TearDown() override {
        // The list returned here is a copy, so deleting a dialog inside the loop does not disturb
        // the iteration.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<MessageDialog*>(w)) delete w;
    }
};

// The name must be a button's object name: the search goes through all nested children and gives
// null for an unknown name, and callers use the result directly.
QPushButton* button(QWidget* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(QLatin1String(name));
}

// Hidden dialogs count too, because a widget stays in the top level list until it is destroyed.
// Zero therefore means that no dialog object is left, not just that none is on screen.
int open_dialogs() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MessageDialog*>(w)) ++count;
    return count;
}

// Two passes are needed: the first runs queued calls, which may themselves request deletions, and
// the second delivers the DeferredDelete events, which processEvents() leaves waiting here.
void process_deletions() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MessageDialogTest, ButtonsFollowTheBitSetInOrderAndAnswer) {
    struct press {
        const char* name;
        int result;
    };
    // OK and Continue both answer 1 and Cancel answers 0, so a caller cannot tell OK from Continue
    // by the result.
    const press presses[] = {{"okBtn", 1}, {"continueBtn", 1}, {"cancelBtn", 0}};
    // Counting from 0 to 7 covers every combination of the three button bits. For example, 5 is
    // 0x1 | 0x4 and must show OK and Continue but not Cancel.
    for (int buttons = 0; buttons <= 7; ++buttons) {
        SCOPED_TRACE(buttons);
        auto* dialog = new MessageDialog(MessageDialog::alert, buttons, QStringLiteral("text"), nullptr);
        dialog->show();
        EXPECT_EQ(button(dialog, "okBtn")->isVisible(), bool(buttons & 0x1));
        EXPECT_EQ(button(dialog, "cancelBtn")->isVisible(), bool(buttons & 0x2));
        EXPECT_EQ(button(dialog, "continueBtn")->isVisible(), bool(buttons & 0x4));
        EXPECT_FALSE(button(dialog, "detailBtn")->isVisible());
        // Only the full set has all three buttons laid out, so only there do the x positions prove
        // the order OK, Continue, Cancel.
        if (buttons == 7) {
            EXPECT_LT(button(dialog, "okBtn")->x(), button(dialog, "continueBtn")->x());
            EXPECT_LT(button(dialog, "continueBtn")->x(), button(dialog, "cancelBtn")->x());
        }
        dialog->close();
        process_deletions();
    }
    for (const press& p : presses) {
        SCOPED_TRACE(p.name);
        // QPointer turns null when the dialog is destroyed, which is how the self-deletion below
        // is observed without touching freed memory.
        QPointer<MessageDialog> dialog = new MessageDialog(MessageDialog::information, 7, QStringLiteral("t"), nullptr);
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        dialog->show();
        QTest::mouseClick(button(dialog, p.name), Qt::LeftButton);
        // A fatal check, because reading the first recorded signal below needs one to exist.
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), p.result);
        process_deletions();
        EXPECT_TRUE(dialog.isNull()) << "a closed dialog deletes itself";
    }
}

TEST_F(MessageDialogTest, EscapeIsCancelAlsoWithoutAnyButton) {
    // Of these sets only 0x7 contains the Cancel bit 0x2, so the other three show that Escape does
    // not depend on a Cancel button, and 0 that it needs no button at all.
    for (int buttons : {0, 0x1, 0x4, 0x7}) {
        SCOPED_TRACE(buttons);
        auto* dialog = new MessageDialog(MessageDialog::alert, buttons, QStringLiteral("t"), nullptr);
        QSignalSpy finished(dialog, &QDialog::finished);
        dialog->show();
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
        process_deletions();
    }
}

TEST_F(MessageDialogTest, TypeChoosesTitleAndIcon) {
    struct row {
        char type;
        const char* title;
    };
    for (const row& r : {row{0, "Information"}, row{1, "Alert"}, row{2, "Error"}}) {
        MessageDialog dialog(r.type, 1, QStringLiteral("m"), nullptr);
        // The dialog lives on the stack, so it must not also delete itself when closed.
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("title"))->text(), QLatin1String(r.title));
        EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(dialog.isModal());
        EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(dialog.objectName(), QStringLiteral("MessageBox"));
    }
    // Type 7 matches none of the known types and must leave the title empty rather than borrow
    // another type's title.
    MessageDialog other(7, 1, QStringLiteral("m"), nullptr);
    other.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(other.findChild<QLabel*>(QStringLiteral("title"))->text().isEmpty());
}

TEST_F(MessageDialogTest, MarkupInTheMessageAndDetailsIsShownAsText) {
    MessageDialog dialog(1, 1, QStringLiteral("<a href=\"https://x.example\">folder</a>"), nullptr);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.setDetails(QStringLiteral("<b>/home/a</b>"));
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("message"));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    // Had the details been parsed as HTML, the tags would be gone and the plain text would read
    // only /home/a.
    EXPECT_EQ(dialog.findChild<QTextBrowser*>(QStringLiteral("detailText"))->toPlainText(),
              QStringLiteral("<b>/home/a</b>"));
}

TEST_F(MessageDialogTest, DetailsUnfoldOnceAndTheButtonGoes) {
    MessageDialog dialog(1, 1, QStringLiteral("m"), nullptr);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    auto* details = button(&dialog, "detailBtn");
    auto* area = dialog.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    EXPECT_FALSE(details->isVisible());
    EXPECT_FALSE(area->isVisible());
    // Giving details only offers the button; the text stays folded until the button is clicked.
    dialog.setDetails(QStringLiteral("/home/a\n/home/b"));
    EXPECT_TRUE(details->isVisible());
    EXPECT_FALSE(area->isVisible());
    EXPECT_EQ(details->text(), QStringLiteral("Details"));
    QTest::mouseClick(details, Qt::LeftButton);
    EXPECT_TRUE(area->isVisible());
    EXPECT_FALSE(details->isVisible());
    // Empty details take back an area that is already unfolded, and the button does not return.
    dialog.setDetails(QString());
    EXPECT_FALSE(details->isVisible());
    EXPECT_FALSE(area->isVisible());
}

TEST_F(MessageDialogTest, ControllerShownFromAWorkerThreadBuildsTheDialogOnTheGuiThread) {
    MessageController* controller = nullptr;
    std::thread worker([&controller] {
        controller = new MessageController(2, 1, QStringLiteral("from a worker"), QStringLiteral("d"));
        controller->show();
        controller->show();
    });
    // The GUI thread handles no events until both show() calls have been made, so the test really
    // covers two requests waiting together.
    worker.join();
    // The controller was created on the worker but must now belong to the GUI thread, where its
    // queued work is run.
    ASSERT_EQ(controller->thread(), qApp->thread());
    QApplication::processEvents();
    ASSERT_NE(controller->dialog(), nullptr);
    EXPECT_EQ(controller->dialog()->thread(), qApp->thread());
    EXPECT_TRUE(controller->dialog()->isVisible());
    EXPECT_EQ(open_dialogs(), 1) << "a second show raises the same dialog";
    EXPECT_EQ(controller->dialog()->findChild<QLabel*>(QStringLiteral("message"))->text(),
              QStringLiteral("from a worker"));
    EXPECT_TRUE(button(controller->dialog(), "detailBtn")->isVisible());
    delete controller;
    process_deletions();
}

TEST_F(MessageDialogTest, DeletingTheControllerClosesItsDialogWithoutAnAnswer) {
    // The value 6 is 0x2 | 0x4, a question with Cancel and Continue.
    auto* controller = new MessageController(1, 6, QStringLiteral("move?"), QString());
    QSignalSpy finished(controller, &MessageController::finished);
    controller->show();
    QApplication::processEvents();
    QPointer<MessageDialog> dialog = controller->dialog();
    ASSERT_FALSE(dialog.isNull());
    delete controller;
    process_deletions();
    EXPECT_TRUE(dialog.isNull());
    // The caller that deletes its controller has given up the question, so the closing dialog must
    // not report even a Cancel.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(open_dialogs(), 0);
}

TEST_F(MessageDialogTest, AClosedDialogIsRecreatedAndNoEarlierAnswerIsReplayed) {
    MessageController controller(1, 6, QStringLiteral("move?"), QString());
    QSignalSpy finished(&controller, &MessageController::finished);
    controller.show();
    QApplication::processEvents();
    QTest::mouseClick(button(controller.dialog(), "continueBtn"), Qt::LeftButton);
    process_deletions();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    // The controller outlives its dialog and must forget the pointer once the dialog is destroyed.
    EXPECT_EQ(controller.dialog(), nullptr);

    // The first dialog is gone: showing again opens a fresh one, whose Escape answers Cancel.
    controller.show();
    QApplication::processEvents();
    ASSERT_NE(controller.dialog(), nullptr);
    EXPECT_TRUE(controller.dialog()->isVisible());
    QTest::keyClick(controller.dialog(), Qt::Key_Escape);
    process_deletions();
    ASSERT_EQ(finished.count(), 2);
    // The second answer is 0 from Escape; a 1 here would be the first dialog's Continue delivered
    // again.
    EXPECT_EQ(finished.at(1).at(0).toInt(), 0);
    EXPECT_EQ(open_dialogs(), 0);
}

TEST_F(MessageDialogTest, CallersDeleteTheControllerWhenTheAnswerArrives) {
    QPointer<MessageController> controller = new MessageController(0, 3, QStringLiteral("start?"), QString());
    // Starts at -1 so that a Cancel, which is 0, can be told from no answer at all.
    int answer = -1;
    QObject::connect(controller.data(), &MessageController::finished, [&answer](int r) { answer = r; });
    // deleteLater lets the controller finish emitting before it dies; a plain delete in the
    // handler would destroy the sender in the middle of its own signal.
    QObject::connect(controller.data(), &MessageController::finished, controller.data(), &QObject::deleteLater);
    controller->show();
    QApplication::processEvents();
    QTest::mouseClick(button(controller->dialog(), "cancelBtn"), Qt::LeftButton);
    process_deletions();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(controller.isNull());
    EXPECT_EQ(open_dialogs(), 0);
}

}  // namespace
