#include "gui/settings/settings_messages.h"

#include "core/logger.h"
#include "core/seam.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"

#include <QCoreApplication>
#include <QThread>

namespace {

bool run_box(const message_box_request& request) {
    if (const auto boxes = seam<message_boxes>::get()) return boxes->run(request);
    logger::instance()->log("[GUI] Boite de message non disponible: " + request.text.toStdString(), loglevel::warn);
    return false;
}

// Runs the box on the GUI thread without waiting for it.
void show_later(const message_box_request& request) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, [request] { run_box(request); }, Qt::QueuedConnection);
}

}  // namespace

bool settings_confirm(const QString& text) {
    message_box_request request;
    request.title = gui_text("POPUP_INFO");
    request.text = text;
    request.no_cancel = false;
    return run_box(request);
}

void settings_alert(const QString& text) {
    message_box_request request;
    request.title = gui_text("POPUP_ALERT");
    request.text = text;
    show_later(request);
}

void settings_notify(const QString& title, const QString& text) {
    message_box_request request;
    request.title = title;
    request.text = text;
    show_later(request);
}
