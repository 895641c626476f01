/*
 * Draws the tray popup, the tray icon and its menu as images, one per scene, without a running
 * sync engine. tray_popup_scenes() prepares engine states and pairs each scene's names with a
 * callable that draws only when it is called. Popup scenes go through render_popup(), which feeds
 * a real page its state line and its transfers, lets the event loop run and grabs the dialog. Icon
 * scenes paint a table row by row, and menu scenes recreate the shared tray icon first, so that
 * nothing from an earlier scene's icon carries over.
 */
#include "scenes.h"

#include "app/waiting_installer.h"
#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "gui/foundation/stylesheetdialog.h"
#include "gui/foundation/tray_state.h"
#include "gui/foundation/trayicon.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

namespace {

// Lets the progress animations reach their targets.
void settle() {
    // A plain sleep would block the timers that drive the animations, so events are processed
    // until 200 ms have passed. The 20 ms limit bounds one pass, not the whole wait.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One scripted transfer, replayed by render_popup(). A zero in size or done skips the matching
// update call, and failed and cancelled count only when ended is set.
struct transfer {
    const char* path;
    bool download;
    qulonglong size;
    qulonglong done;
    bool ended;
    bool failed = false;
    bool cancelled = false;  // dropped with its task
};

// Transfers are replayed in list order and identified to the page by their path alone, so a path
// should appear once per list. With panel_open the user panel is opened after the popup has
// settled, and is part of the image.
QImage render_popup(const tray_engine_state& state, const std::vector<transfer>& transfers, bool panel_open = false) {
    // The popup as the tray opens it: the page inside its window, in a styled dialog.
    auto window = std::make_unique<MainWindowWidget>(nullptr);
    auto* page = new MainMenuWidget(nullptr);
    window->addPage(0, page);
    StyleSheetDialog dialog(nullptr, {}, Qt::FramelessWindowHint);
    window->setParent(&dialog);
    dialog.resize(window->size());
    // The dialog is now the window's parent and deletes it. Without release() the unique_ptr,
    // destroyed after the dialog, would delete the window a second time.
    MainWindowWidget* shown = window.release();
    page->setUser(QStringLiteral("Camille Ardent"), QStringLiteral("camille.ardent@example.org"),
                  QStringLiteral("camille"));
    // A fixed second, so that the dots do not change from one run to the next.
    const tray_state_line line = compute_tray_state(state, 1700000003);
    page->setState(line.icon, line.text);
    page->updatePauseButtonText(state.paused);
    for (const transfer& t : transfers) {
        // The transfer is announced before its size, progress or end, since the later calls refer
        // to it by path.
        page->addTransfer(QString::fromUtf8(t.path), t.download);
        if (t.size) page->updateTransferSize(QString::fromUtf8(t.path), t.size);
        if (t.done) page->updateTransfer(QString::fromUtf8(t.path), t.done);
        if (t.ended && t.cancelled) page->cancelTransfer(QString::fromUtf8(t.path));
        if (t.ended && t.failed) page->failTransfer(QString::fromUtf8(t.path));
        // The normal end, taken when neither flag is set; failed and cancelled transfers leave
        // through their own calls above.
        if (t.ended && !t.failed && !t.cancelled) page->removeTransfer(QString::fromUtf8(t.path));
    }
    dialog.show();
    // Changing a widget's parent hides it, so the window is shown explicitly as well as the
    // dialog.
    shown->show();
    settle();
    if (panel_open) {
        // The user button opens its panel once the click has been handled.
        page->userButton()->click();
        // The first wait ended before the click, so the panel needs its own.
        settle();
    }
    return dialog.grab().toImage();
}

// Covers the stages a list can show together: an upload at about 35% (1200000 of 3400000), a
// download at about 69%, a download with neither size nor progress yet, and an upload that has
// ended.
const std::vector<transfer> running = {
    {"/home/camille/Kestrova Derav/Projets/Rapport annuel 2026.docx", false, 3400000, 1200000, false},
    {"/home/camille/Kestrova Derav/Photos/Atelier/plan-etage.pdf", true, 18500000, 12800000, false},
    {"/home/camille/Kestrova Derav/Budget/previsions.xlsx", true, 0, 0, false},
    {"/home/camille/Kestrova Derav/Presentations/lancement.pptx", false, 920000, 920000, true},
};

// The tray's image in each state, at the sizes tray hosts use, on a light and a dark panel,
// beside the state line's text.
QImage render_tray_icons(const std::vector<tray_engine_state>& states) {
    // The largest icon is 64 pixels high, which leaves 4 above and 4 below it in a row.
    constexpr int row_height = 72;
    QImage image(560, row_height * static_cast<int>(states.size()), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the area behind the text is not painted again.
    image.fill(Qt::white);
    QPainter painter(&image);
    int y = 0;
    for (const tray_engine_state& state : states) {
        const tray_state_line line = compute_tray_state(state, 1700000003);
        const QIcon icon = tray_state_icon(line.icon, tray_kind_dimmed(line.kind));
        painter.fillRect(0, y, 130, row_height, QColor(0xF2, 0xF2, 0xF2));
        painter.fillRect(130, y, 130, row_height, QColor(0x2B, 0x2B, 0x2B));
        for (int panel : {0, 130}) {
            int x = panel + 8;
            for (int size : {22, 32, 64}) {
                // Centres each size in the row: a 22 pixel icon starts 25 pixels down, a 64 pixel
                // one 4.
                painter.drawPixmap(x, y + (row_height - size) / 2, icon.pixmap(size, size));
                x += size + 6;
            }
        }
        painter.setPen(QColor(0x33, 0x32, 0x32));
        // On the second panel the icons start at x = 138, 166 and 204, so the last one ends at 268
        // and the text begins just after it.
        painter.drawText(QRect(272, y, 280, row_height), Qt::AlignVCenter | Qt::TextWordWrap, line.text);
        y += row_height;
    }
    return image;
}

// The tray's menu as a right click opens it.
QImage render_tray_menu() {
    TrayIcon::recreate();
    QMenu* menu = trayIcon()->contextMenu();
    // The menu is grabbed without being opened, so the styling and sizing that showing it would
    // bring are asked for here.
    menu->ensurePolished();
    menu->adjustSize();
    return menu->grab().toImage();
}

// The same menu while the installer of a newer version waits.
QImage render_tray_menu_with_installer() {
    // The folder and the file in it are deleted when this goes out of scope, so it has to live
    // until the menu has been drawn.
    QTemporaryDir updates;
    const QString installer = updates.filePath(QStringLiteral("kestrova-derav-2.2.0.run"));
    QFile file(installer);
    file.open(QIODevice::WriteOnly);
    file.close();
    // This is shared state, set before the icon is recreated and cleared once the image is taken;
    // left in place, it would reach the scenes drawn later.
    set_waiting_installer({"2.2.0", installer.toStdString()});
    TrayIcon::recreate();
    trayIcon()->refreshState();
    const QImage image = render_tray_menu();
    clear_waiting_installer();
    return image;
}

}  // namespace

// The callables run after this function has returned, so they capture the states and lists by
// copy. A reference to one of these locals would dangle; the running list lives at namespace scope
// and needs no capture.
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
    // The platform stopped answering while the client ran.
    tray_engine_state out_of_reach;
    out_of_reach.platform_out_of_reach = true;
    // Events still wait here, so the scene also shows which of the two conditions the state line
    // puts first.
    out_of_reach.remaining_events = 12;
    tray_engine_state offline;
    offline.offline_mode = true;
    const std::vector<transfer> ended_with_error = {
        {"/home/camille/Kestrova Derav/Projets/contrat-signe.pdf", false, 540000, 180000, true, true},
    };
    // A task removed while its transfers waited or ran.
    const std::vector<transfer> dropped = {
        {"/home/camille/Kestrova Derav/Archives/inventaire-2025.ods", true, 2400000, 600000, true, false, true},
        {"/home/camille/Kestrova Derav/Archives/notes-reunion.odt", false, 0, 0, true, false, true},
        {"/home/camille/Kestrova Derav/Presentations/lancement.pptx", false, 920000, 920000, true},
    };
    // The order here is the order of the rows, from top to bottom. Seven states give an image 504
    // pixels high.
    const std::vector<tray_engine_state> every_state = {idle, syncing, paused, disconnected, out_of_reach, offline,
                                                        error};
    return {
        {"tray-popup", "idle", [idle] { return render_popup(idle, {}); }},
        {"tray-popup", "syncing", [syncing] { return render_popup(syncing, running); }},
        {"tray-popup", "paused", [paused] { return render_popup(paused, running); }},
        {"tray-popup", "error", [error, ended_with_error] { return render_popup(error, ended_with_error); }},
        {"tray-popup", "disconnected", [disconnected] { return render_popup(disconnected, {}); }},
        {"tray-popup", "out-of-reach", [out_of_reach] { return render_popup(out_of_reach, running); }},
        {"tray-popup", "offline", [offline] { return render_popup(offline, {}); }},
        {"tray-popup", "task-removed", [idle, dropped] { return render_popup(idle, dropped); }},
        {"tray-popup", "user-panel", [idle] { return render_popup(idle, {}, true); }},
        {"tray-icon", "states", [every_state] { return render_tray_icons(every_state); }},
        {"tray-icon", "menu", [] { return render_tray_menu(); }},
        {"tray-icon", "menu-installer", [] { return render_tray_menu_with_installer(); }},
    };
}
