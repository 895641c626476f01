#include "scenes.h"

#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "gui/foundation/stylesheetdialog.h"
#include "gui/foundation/tray_state.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <memory>

namespace {

// Lets the progress animations reach their targets.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct transfer {
    const char* path;
    bool download;
    qulonglong size;
    qulonglong done;
    bool ended;
    bool failed = false;
};

QImage render_popup(const tray_engine_state& state, const std::vector<transfer>& transfers) {
    // The popup as the tray opens it: the page inside its window, in a styled dialog.
    auto window = std::make_unique<MainWindowWidget>(nullptr);
    auto* page = new MainMenuWidget(nullptr);
    window->addPage(0, page);
    StyleSheetDialog dialog(nullptr, {}, Qt::FramelessWindowHint);
    window->setParent(&dialog);
    dialog.resize(window->size());
    MainWindowWidget* shown = window.release();
    page->setUser(QStringLiteral("Camille Ardent"), QStringLiteral("camille.ardent@example.org"),
                  QStringLiteral("camille"));
    // A fixed second, so that the dots do not change from one run to the next.
    const tray_state_line line = compute_tray_state(state, 1700000003);
    page->setState(line.icon, line.text);
    page->updatePauseButtonText(state.paused);
    for (const transfer& t : transfers) {
        page->addTransfer(QString::fromUtf8(t.path), t.download);
        if (t.size) page->updateTransferSize(QString::fromUtf8(t.path), t.size);
        if (t.done) page->updateTransfer(QString::fromUtf8(t.path), t.done);
        if (t.ended && t.failed) page->failTransfer(QString::fromUtf8(t.path));
        if (t.ended && !t.failed) page->removeTransfer(QString::fromUtf8(t.path));
    }
    dialog.show();
    shown->show();
    settle();
    return dialog.grab().toImage();
}

const std::vector<transfer> running = {
    {"/home/camille/Kestrova Derav/Projets/Rapport annuel 2026.docx", false, 3400000, 1200000, false},
    {"/home/camille/Kestrova Derav/Photos/Atelier/plan-etage.pdf", true, 18500000, 12800000, false},
    {"/home/camille/Kestrova Derav/Budget/previsions.xlsx", true, 0, 0, false},
    {"/home/camille/Kestrova Derav/Presentations/lancement.pptx", false, 920000, 920000, true},
};

}  // namespace

std::vector<scene> tray_popup_scenes() {
    tray_engine_state idle;
    idle.sync_phase = 3;
    tray_engine_state syncing;
    syncing.remaining_events = 27;
    tray_engine_state paused;
    paused.paused = true;
    // The engine's start-up gave up, and a transfer failed before it.
    tray_engine_state error;
    error.start_failed = true;
    tray_engine_state disconnected;
    disconnected.connection_lost = true;
    const std::vector<transfer> ended_with_error = {
        {"/home/camille/Kestrova Derav/Projets/contrat-signe.pdf", false, 540000, 180000, true, true},
    };
    return {
        {"tray-popup", "idle", [idle] { return render_popup(idle, {}); }},
        {"tray-popup", "syncing", [syncing] { return render_popup(syncing, running); }},
        {"tray-popup", "paused", [paused] { return render_popup(paused, running); }},
        {"tray-popup", "error", [error, ended_with_error] { return render_popup(error, ended_with_error); }},
        {"tray-popup", "disconnected", [disconnected] { return render_popup(disconnected, {}); }},
    };
}
