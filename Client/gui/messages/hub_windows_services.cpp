#include "gui/messages/hub_windows_services.h"

#include "core/seam.h"
#include "gui/foundation/gui_windows.h"
#include "gui/messages/error_notification_feed.h"
#include "gui/messages/imovewindow.h"
#include "gui/messages/omovewindow.h"
#include "gui/messages/rmovewindow.h"
#include "gui/messages/slot_guard.h"
#include "gui/messages/tessalyerrorslist.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Each window lives for its request only; a request queued behind an open dialog returns at
// once and gets that dialog's answer.
class gui_move_confirmations : public move_confirmations {
public:
    void confirm_large_move(int task_id, const std::list<std::string>& paths) override {
        run_guarded("IMoveWindow", [&] {
            IMoveWindow window(task_id, paths);
            window.processRequest();
        });
    }
    void confirm_moved_elsewhere(int task_id, const std::list<std::string>& paths) override {
        run_guarded("OMoveWindow", [&] {
            OMoveWindow window(task_id, paths);
            window.processRequest();
        });
    }
    void show_refused_move(int task_id, const std::list<std::string>& paths) override {
        run_guarded("RMoveWindow", [&] {
            RMoveWindow window(task_id, paths);
            window.exec();
        });
    }
};

class gui_error_list_window : public error_list_window {
public:
    // A widget may only be deleted while the application lives; at the program's end the
    // window goes with the process.
    ~gui_error_list_window() override {
        if (QCoreApplication::instance()) delete view_.data();
    }

    void apply(const msgdispatch::message& notification) override {
        run_guarded("TessalyErrorsList", [&] { apply_error_notification(*view()->list(), notification); });
    }
    QWidget* widget() override { return view(); }

private:
    TessalyErrorsView* view() {
        if (!view_) view_ = new TessalyErrorsView();
        return view_;
    }
    QPointer<TessalyErrorsView> view_;
};

}  // namespace

void install_hub_windows_services() {
    seam<move_confirmations>::install(std::make_shared<gui_move_confirmations>());
    seam<error_list_window>::install(std::make_shared<gui_error_list_window>());
}
