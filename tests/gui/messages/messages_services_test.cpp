// The seams the message windows fill: questions asked by the platform client, the command
// server and the start-up get their answer once, Escape answering Cancel; refused folder moves
// are grouped; the engine's notices become toasts; the hub's boxes never read text as markup.

#include "api/message_dialogs.h"
#include "app/app_seams.h"
#include "core/seam.h"
#include "core/translations.h"
#include "engine/folder_move_warnings.h"
#include "engine/user_notices.h"
#include "gui/foundation/gui_windows.h"
#include "gui/messages/messagedialog.h"
#include "gui/messages/messages_services.h"
#include "gui/messages/notification.h"
#include "gui/messages/notificationcontroller.h"
#include "gui/messages/notificationdialog.h"
#include "gui/messages/tessalymessagebox.h"
#include "shellserver/shell_dialogs.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTextBrowser>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Asks questions through the same seams that code outside the GUI uses, then answers the windows
// that appear and checks what the asker receives. The fixture installs the services before each
// test, because every test fetches its service from a seam. Requests often come from a worker
// thread while the test itself occupies the GUI thread, so nothing appears until the test runs the
// event loop. Waiting is therefore done by polling a condition in 5 ms slices of event handling,
// giving up after three seconds by default. Where the expected result is that nothing happens, a
// short fixed wait takes its place.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// Only visible dialogs count, so one that has been closed but not yet destroyed is not mistaken
// for a new question.
std::vector<MessageDialog*> shown_dialogs() {
    std::vector<MessageDialog*> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible()) dialogs.push_back(d);
    return dialogs;
}

// Waits for exactly one visible dialog. With none, or with two at once, it keeps polling and
// finally returns null, so callers check the result before using it.
MessageDialog* one_dialog() {
    MessageDialog* found = nullptr;
    wait_until([&found] {
        const auto dialogs = shown_dialogs();
        found = dialogs.size() == 1 ? dialogs.front() : nullptr;
        return found != nullptr;
    });
    return found;
}

QPushButton* button(QWidget* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(QLatin1String(name));
}

struct MessagesServicesTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load_language("en");
        install_messages_services();
    }
    void TearDown() override {
        // The loop walks a separate list, so closing dialogs does not change what it iterates
        // over. The next line then destroys those that delete themselves on closing.
        for (MessageDialog* d : shown_dialogs()) d->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(MessagesServicesTest, ShellQuestionsAreAnsweredOnceAndEscapeIsCancel) {
    const auto dialogs = seam<shell_dialogs>::get();
    ASSERT_TRUE(dialogs);
    // Keeping every answer, not just the last, makes a duplicate visible as an extra entry.
    std::vector<int> answers;
    auto record = [&answers](int r) { answers.push_back(r); };

    dialogs->show_message(shell_dialogs::alert, shell_dialogs::cancel | shell_dialogs::continue_on,
                          QStringLiteral("move?"), QStringLiteral("/home/a/first"), record);
    MessageDialog* first = one_dialog();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(button(first, "okBtn")->isVisible());
    QTest::mouseClick(button(first, "continueBtn"), Qt::LeftButton);
    // The handler may run after the click has returned, so the test waits for it instead of
    // checking at once.
    ASSERT_TRUE(wait_until([&] { return answers.size() == 1; }));

    // A later question closed with Escape answers Cancel: the earlier Continue is not replayed.
    std::thread worker([&] {
        dialogs->show_message(shell_dialogs::alert, shell_dialogs::cancel | shell_dialogs::continue_on,
                              QStringLiteral("move?"), QStringLiteral("/home/a/second"), record);
    });
    // Joining blocks the GUI thread, so this only returns if show_message() hands the question
    // over without waiting for the dialog.
    worker.join();
    MessageDialog* second = one_dialog();
    ASSERT_NE(second, nullptr);
    QTest::keyClick(second, Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
    // Leaves time for a late second answer to arrive, which would make the list longer than two.
    QTest::qWait(50);
    EXPECT_EQ(answers, (std::vector<int>{1, 0}));
    EXPECT_TRUE(shown_dialogs().empty());

    // Opening a share link through this seam brings up no message dialog.
    dialogs->open_share_link({QStringLiteral("/home/a/f")});
    EXPECT_TRUE(shown_dialogs().empty());
}

TEST_F(MessagesServicesTest, AnAnswerHandlerThatThrowsIsLoggedAndTheProgramGoesOn) {
    // The capture must be in place before the click, since the exception is logged while the
    // answer is handled.
    kestro_test::log_capture log;
    seam<shell_dialogs>::get()->show_message(shell_dialogs::alert, shell_dialogs::cancel | shell_dialogs::continue_on,
                                             QStringLiteral("move?"), QString(),
                                             [](int) { throw std::runtime_error("rename failed"); });
    MessageDialog* dialog = one_dialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(button(dialog, "continueBtn"), Qt::LeftButton);
    // Getting past this event handling already shows that the exception did not escape into the
    // event loop; the log check then shows that it was not lost.
    QTest::qWait(20);
    EXPECT_TRUE(shown_dialogs().empty());
    EXPECT_NE(log.text().find("rename failed"), std::string::npos);
}

TEST_F(MessagesServicesTest, SignInDialogsShowCloseAndExecFromAnyThread) {
    const auto dialogs = seam<message_dialogs>::get();
    ASSERT_TRUE(dialogs);
    int calls = 0;
    int answer = -1;
    auto shown = dialogs->show(message_dialogs::warning, message_dialogs::cancel | message_dialogs::continue_on,
                               QStringLiteral("explanation"), [&](int r) { ++calls; answer = r; });
    MessageDialog* dialog = one_dialog();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));
    // The dialog offered Cancel and Continue, and Escape counts as Cancel, here too.
    EXPECT_EQ(answer, 0);

    auto waiting = dialogs->show(message_dialogs::warning, message_dialogs::cancel, QStringLiteral("waiting"),
                                 [&](int) { ++calls; });
    ASSERT_NE(one_dialog(), nullptr);
    // Closes the dialog from the asking side. The call count stays at the 1 left by the first
    // dialog, which proves that the second handler was not run.
    waiting->close();
    ASSERT_TRUE(wait_until([] { return shown_dialogs().empty(); }));
    QTest::qWait(50);
    EXPECT_EQ(calls, 1) << "closing by the caller gives no answer";

    // The blocking dialog runs its own loop on the GUI thread; it is answered from there.
    std::atomic<int> result{-1};
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&answerer] {
        const auto open = shown_dialogs();
        // The timer starts before the worker has asked, so early ticks find no dialog and simply
        // try again.
        if (open.size() != 1) return;
        answerer.stop();
        QTest::mouseClick(button(open.front(), "continueBtn"), Qt::LeftButton);
    });
    answerer.start(10);
    std::thread worker([&] { result = dialogs->exec(message_dialogs::warning, message_dialogs::continue_on,
                                                    QStringLiteral("account changed")); });
    // The order matters: joining first would block the GUI thread that has to show and answer the
    // dialog, while the worker waits for that answer.
    ASSERT_TRUE(wait_until([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
}

TEST_F(MessagesServicesTest, RefusedFolderMovesAreGroupedIntoOneAlert) {
    const auto warnings = seam<folder_move_warnings>::get();
    ASSERT_TRUE(warnings);
    std::thread worker([&] {
        warnings->post_move_forbidden("/home/a/one");
        warnings->post_move_forbidden("/home/a/two");
    });
    // Both refusals are posted before the GUI thread handles any event, so they fall into one
    // group and the alert lists both paths, one per line.
    worker.join();
    MessageDialog* alert = one_dialog();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->findChild<QTextBrowser*>(QStringLiteral("detailText"))->toPlainText(),
              QStringLiteral("/home/a/one\n/home/a/two"));
}

TEST_F(MessagesServicesTest, HelperUpdateRunsOnlyWhenAccepted) {
    const auto offer = seam<helper_update_offer>::get();
    ASSERT_TRUE(offer);
    // Cancel is tried first, then OK, each with a fresh counter, so an update run after a refusal
    // cannot hide behind the accepted one.
    for (const char* pressed : {"cancelBtn", "okBtn"}) {
        SCOPED_TRACE(pressed);
        int accepted = 0;
        offer->offer([&accepted] { ++accepted; });
        MessageDialog* dialog = one_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Information"));
        QTest::mouseClick(button(dialog, pressed), Qt::LeftButton);
        // A callback that must not run cannot be waited for, so both cases get the same fixed time
        // before the count is checked.
        QTest::qWait(50);
        EXPECT_EQ(accepted, std::string(pressed) == "okBtn" ? 1 : 0);
    }
}

TEST_F(MessagesServicesTest, HubBoxesShowTheirTextAsTextAndAnswer) {
    const auto boxes = seam<message_boxes>::get();
    ASSERT_TRUE(boxes);
    message_box_request request;
    request.title = QStringLiteral("Error");
    request.text = QStringLiteral("<a href=\"https://x.example\">click</a>\n/home/a & b");
    request.no_cancel = false;
    QString shown;
    int buttons = 0;
    // Must be armed before run(), which blocks until the box is answered; the timer fires inside
    // the loop of the box.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<TessalyMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->findChild<QLabel*>(QStringLiteral("MessageBoxText"))->text();
        buttons = int(box->buttons().size());
        // The last button is the accepting one, as the true result of run() confirms.
        QTest::mouseClick(box->buttons().back(), Qt::LeftButton);
    });
    EXPECT_TRUE(boxes->run(request));
    // With no_cancel false the box has two buttons.
    EXPECT_EQ(buttons, 2);
    EXPECT_FALSE(shown.contains(QStringLiteral("<a ")));
    // The label holds escaped text: < is stored as &lt; and the & in the path as &amp;, so the
    // user sees the characters and no link is created.
    EXPECT_TRUE(shown.contains(QStringLiteral("&lt;a href")));
    EXPECT_TRUE(shown.contains(QStringLiteral("&amp; b")));
}

TEST_F(MessagesServicesTest, EngineNoticesBecomeToastsHeldByBlockers) {
    // Shorter durations keep the test quick. The setting is static and would outlast the test, so
    // the last line sets longer ones again.
    NotificationDialog::setDurations(20, 100);
    const auto notices = seam<user_notices>::get();
    const auto blockers = seam<notification_blockers>::get();
    ASSERT_TRUE(notices && blockers);
    auto* blocker = new QObject();
    blockers->add_blocker(blocker);
    std::thread worker([&] { notices->notify("Initialisation", "Initialisation terminée"); });
    worker.join();
    QTest::qWait(50);
    NotificationDialog* window = Notification::instance()->controller()->notificationDialog();
    ASSERT_NE(window, nullptr);
    // The window exists, but while the blocker lives the notice waits and no toast is shown.
    EXPECT_EQ(window->currentToast(), nullptr);
    // Destroying the blocker object is enough to lift the block; no call to remove it is made.
    delete blocker;
    ASSERT_TRUE(wait_until([&] { return window->currentToast() != nullptr; }));
    EXPECT_EQ(window->currentToast()->findChild<QLabel*>(QStringLiteral("message"))->text(),
              QString::fromUtf8("Initialisation terminée"));
    // The window hides by itself once its only toast has run out.
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }));
    NotificationDialog::setDurations(200, 5000);
}

}  // namespace
