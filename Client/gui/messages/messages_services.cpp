/*
 * Implements the interfaces through which other parts of the program ask for messages, and
 * registers one object for each of them in its seam. Requests follow two paths. Those with a
 * callback create a MessageController, return at once and deliver the answer later on the GUI
 * thread; those that return the answer run a dialog on the GUI thread while the calling thread
 * waits. Warnings and notices are handed on without an answer. Apart from link dialogs, which are
 * looked up at call time, no request depends on another.
 */
#include "gui/messages/messages_services.h"

#include "api/message_dialogs.h"
#include "api/run_mode.h"
#include "app/app_seams.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "engine/folder_move_warnings.h"
#include "engine/mass_deletion_question.h"
#include "engine/user_notices.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/link_dialogs.h"
#include "gui/messages/hub_windows_services.h"
#include "gui/messages/messageaggregator.h"
#include "gui/messages/messagecontroller.h"
#include "gui/messages/messagedialog.h"
#include "gui/messages/notification.h"
#include "gui/messages/slot_guard.h"
#include "gui/messages/tessalymessagebox.h"
#include "shellserver/shell_dialogs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>

namespace {

bool on_gui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs the action on the GUI thread and waits for it. The wait is a promise rather than a
// blocking queued call, so that the action's end is seen by the waiting thread before it goes on.
template <typename Action>
void run_on_gui_thread(Action action) {
    // On the GUI thread the action must run directly: queueing it and then waiting would block the
    // very thread that has to execute it.
    if (on_gui_thread()) {
        action();
        return;
    }
    // Shared with the queued lambda, because the waiting thread may wake and leave this function
    // while set_value() is still finishing; the lambda's copy keeps the promise alive until then.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The action is captured by reference, which holds because this function does not return
    // before the action has ended.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&action, done] {
        action();
        done->set_value();
    }, Qt::QueuedConnection);
    finished.wait();
}

// Shows a controller's dialog; `answered` runs once, on the GUI thread, with its answer. The
// controller goes when the answer comes, so no later dialog can report an earlier answer.
QPointer<MessageController> show_controller(char type, int buttons, const QString& text, const QString& details,
                                            std::function<void(int)> answered) {
    auto* controller = new MessageController(type, buttons, text, details);
    // Lets the first answer through and drops later ones: exchange() returns false once, then
    // true. The controller remains alive until its deferred deletion runs, so finished could still
    // arrive again in between.
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(controller, &MessageController::finished, controller,
                     [answered = std::move(answered), controller, delivered](int result) {
                         // Deferred, because the controller is still emitting the signal that led
                         // here; deleting it directly would destroy the sender in mid-emission.
                         controller->deleteLater();
                         if (delivered->exchange(true)) return;
                         if (answered)
                             run_guarded("Traitement de la reponse a un message", [&] { answered(result); });
                     });
    controller->show();
    return controller;
}

// The caller's handle on a dialog that lives on the GUI thread. It holds a guarded pointer and
// does not own the controller, so dropping the handle leaves the dialog open.
class shown_dialog : public message_dialogs::dialog {
public:
    explicit shown_dialog(QPointer<MessageController> controller) : controller_(std::move(controller)) {}
    void hide() override {
        // Copied for the lambda, which runs later and must not reach back into this handle, since
        // the caller may have released it by then.
        QPointer<MessageController> controller = controller_;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [controller] {
            MessageController* shown = controller.data();
            // Null once the answer has come and the controller is gone; hiding is then a no-op.
            // The dialog is checked separately because the user may have closed it already.
            if (!shown) return;
            // Hiding does not emit finished, so the callback does not run and the controller
            // stays.
            if (MessageDialog* dialog = shown->dialog()) dialog->hide();
        });
    }
    void close() override {
        // The pointer is tested inside the lambda, on the GUI thread where the controller is
        // deleted, so an answer that arrives before the lambda runs turns this call into a no-op.
        QPointer<MessageController> controller = controller_;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [controller] {
            // Deleting the controller closes its dialog without an answer.
            if (controller) delete controller.data();
        });
    }

private:
    QPointer<MessageController> controller_;
};

class gui_message_dialogs : public message_dialogs {
public:
    // Returns without waiting for the user; the answer goes to the callback through
    // show_controller().
    std::shared_ptr<dialog> show(int icon, int buttons, const QString& text,
                                 std::function<void(int)> answered) override {
        return std::make_shared<shown_dialog>(show_controller(char(icon), buttons, text, QString(), std::move(answered)));
    }
    // Blocks the calling thread until the user answers, and returns 1 for OK or Continue and 0 for
    // Cancel or Escape.
    int exec(int icon, int buttons, const QString& text) override {
        int result = 0;
        run_on_gui_thread([&] {
            MessageDialog dialog(char(icon), buttons, text, nullptr);
            // This dialog is on the stack, so the delete-on-close set by its constructor must be
            // off; otherwise Qt would delete an object that was not allocated with new.
            dialog.setAttribute(Qt::WA_DeleteOnClose, false);
            result = dialog.exec() == QDialog::Accepted ? 1 : 0;
        });
        return result;
    }
};

class gui_folder_move_warnings : public folder_move_warnings {
public:
    void post_move_forbidden(const std::string& path) override {
        // Type 1 selects the aggregator's texts for refused folder moves. The call returns before
        // an alert appears, and a burst of paths ends up in one alert.
        MessageAggregator::post(1, QString::fromStdString(path));
    }
};

class gui_user_notices : public user_notices {
public:
    void notify(const std::string& title, const std::string& text) override {
        Notification::notify(QString::fromStdString(title), QString::fromStdString(text), QString());
    }
};

class dialog_deletion_question : public mass_deletion_question {
public:
    explicit dialog_deletion_question(std::function<bool()> can_show) : can_show_(std::move(can_show)) {}
    // Returns false when no window can be seen, and the callback is then not called. True means
    // that the question was issued and the answer will follow on the GUI thread.
    bool ask(const std::string& folder, std::uint64_t count, std::function<void(bool)> answered) override {
        if (!can_show_ || !can_show_()) return false;
        const QString text = QString::fromStdString(
            translations::instance()->tr("TL_GUI_MASS_DELETION_QUESTION", std::to_string(count), folder));
        auto* controller = new MessageController(MessageDialog::alert, MessageDialog::ok | MessageDialog::cancel, text,
                                                 QString());
        // Must come before show(), because the dialog takes these texts at the moment it is built.
        controller->setAnswerTexts(gui_text("TL_GUI_MASS_DELETION_DELETE"), gui_text("TL_GUI_MASS_DELETION_KEEP"));
        // The same first-answer rule as in show_controller(), repeated here because that function
        // shows the dialog before a caller could set the answer texts.
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(controller, &MessageController::finished, controller,
                         [answered = std::move(answered), controller, delivered](int result) {
                             controller->deleteLater();
                             if (delivered->exchange(true)) return;
                             // Result 1 is the delete answer; the keep button and Escape both give
                             // 0 and arrive as false.
                             run_guarded("Traitement de la reponse a un message", [&] { answered(result == 1); });
                         });
        controller->show();
        return true;
    }

private:
    std::function<bool()> can_show_;
};

bool windows_can_be_seen() {
    return !is_service_mode() && QGuiApplication::platformName() != QLatin1String("offscreen");
}

class gui_notification_blockers : public notification_blockers {
public:
    void add_blocker(QObject* blocker) override { Notification::addBlocker(blocker); }
};

class gui_helper_update_offer : public helper_update_offer {
public:
    void offer(std::function<void()> accepted) override {
        show_controller(MessageDialog::information, MessageDialog::ok | MessageDialog::cancel,
                        gui_text("TL_GUI_UPDATE_HELPER"), QString(), [accepted = std::move(accepted)](int result) {
                            // Refusing the offer, or closing the dialog with Escape, calls
                            // nothing.
                            if (result == 1 && accepted) accepted();
                        });
    }
};

class gui_shell_dialogs : public shell_dialogs {
public:
    void show_message(int kind, int buttons, const QString& text, const QString& details,
                      std::function<void(int)> finished) override {
        show_controller(char(kind), buttons, text, details, std::move(finished));
    }
    // The link dialogs belong to the sharing windows, which fill their own seam.
    void open_share_link(const QStringList& paths) override {
        // Looked up for each request, so it does not matter whether the sharing windows are
        // installed before or after this service; until they are, the request is logged and
        // dropped.
        if (const auto dialogs = seam<link_dialogs>::get())
            dialogs->open_share_link(paths);
        else
            logger::instance()->log("[GUI] Fenetre de lien de partage non disponible", loglevel::warn);
    }
    void open_upload_link(const QString& folder) override {
        if (const auto dialogs = seam<link_dialogs>::get())
            dialogs->open_upload_link(folder);
        else
            logger::instance()->log("[GUI] Fenetre de lien de depot non disponible", loglevel::warn);
    }
};

class gui_message_boxes : public message_boxes {
public:
    // Blocks until the box is closed. The text is escaped first and its line breaks become break
    // tags afterwards; in the other order the tags would be escaped too and appear as text.
    bool run(const message_box_request& request) override {
        bool accepted = false;
        run_on_gui_thread([&] {
            MessageBoxSpec spec;
            spec.title = request.title.toStdString();
            // The requests carry plain text (engine messages, paths): never markup.
            spec.text = request.text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")).toStdString();
            spec.minimumWidth = request.minimum_width;
            spec.maximumWidth = request.maximum_width;
            // Cancel is added before accept, and an empty text in the request selects the standard
            // label. With no_cancel set, the accept button is the box's sole button.
            if (!request.no_cancel)
                spec.buttons.push_back({(request.cancel_text.isEmpty() ? gui_text("TL_GUI_CANCEL_BUTTON")
                                                                       : request.cancel_text).toStdString(),
                                        MessageBoxSpec::Button::outlined, nullptr, MessageBoxSpec::Button::reject});
            spec.buttons.push_back({(request.accept_text.isEmpty() ? gui_text("TL_GUI_ACCEPT_BUTTON")
                                                                   : request.accept_text).toStdString(),
                                    MessageBoxSpec::Button::filled, nullptr, MessageBoxSpec::Button::accept});
            TessalyMessageBox box(spec, nullptr);
            accepted = box.exec() == QDialog::Accepted;
        });
        return accepted;
    }
};

}  // namespace

void install_messages_services() {
    seam<message_dialogs>::install(std::make_shared<gui_message_dialogs>());
    seam<folder_move_warnings>::install(std::make_shared<gui_folder_move_warnings>());
    seam<user_notices>::install(std::make_shared<gui_user_notices>());
    seam<notification_blockers>::install(std::make_shared<gui_notification_blockers>());
    seam<helper_update_offer>::install(std::make_shared<gui_helper_update_offer>());
    seam<shell_dialogs>::install(std::make_shared<gui_shell_dialogs>());
    seam<message_boxes>::install(std::make_shared<gui_message_boxes>());
    // The function itself is passed, not its result, so visibility is checked at each question and
    // not at installation.
    seam<mass_deletion_question>::install(dialog_mass_deletion_question(windows_can_be_seen));
    install_hub_windows_services();
}

// Takes the visibility check as a parameter, so a caller can supply another condition than the
// installed one; an empty function makes ask() return false.
std::shared_ptr<mass_deletion_question> dialog_mass_deletion_question(std::function<bool()> can_show) {
    return std::make_shared<dialog_deletion_question>(std::move(can_show));
}
