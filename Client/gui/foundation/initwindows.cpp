#include "gui/foundation/initwindows.h"

#include "api/apimanager.h"
#include "core/logger.h"
#include "core/seam.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/tessalymainwindow.h"

#include <QGuiApplication>
#include <QPixmapCache>
#include <QPointer>

void InitWindows::start(bool first_run) {
    // The desktop names every window, titled or not, after the product, not the executable.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrova Derav"));
    if (!first_run) {
        createWindows();
        return;
    }
    const auto setup = seam<setup_flow>::get();
    if (!setup) {
        logger::instance()->log("[GUI] Assistant de premiere configuration non disponible: configurez le client "
                                "avec l'outil de configuration puis relancez-le",
                                loglevel::error);
        return;
    }
    QPointer<InitWindows> self(this);
    setup->show([self] {
        if (self) self->wizardFinished();
    });
}

void InitWindows::wizardFinished() {
    log_debug("[GUI] Le wizard a fini son execution correctement");
    createWindows();
}

void InitWindows::createWindows() {
    if (hub_) return;
    const auto tray = seam<tray_windows>::get();
    if (tray)
        tray->show_tray_icon();
    else
        logger::instance()->log("[GUI] Icone de notification non disponible dans ce programme", loglevel::info);
    if (apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnect_mode)
        log_debug("[GUI] Jamais connecte");
    else
        log_debug("[GUI] Deja connecte au moins une fois");
    log_debug("[GUI] Preparation des fenetres...");
    // Lives until the process ends, like the threads it starts.
    hub_ = new TessalyMainWindow(nullptr);
    log_debug("[GUI] MainWindow...");
    if (tray) tray->create_settings_window(hub_);
    log_debug("[GUI] SettingsWindow...");
    // The images the windows loaded are theirs now; left in the pixmap cache, they would keep its
    // flush timer waking the GUI thread every 10 to 30 s for minutes.
    QPixmapCache::clear();
    log_debug("[GUI] Debut de l'ecoute...");
    if (tray) tray->start_focus_listener();
    log_debug("[GUI] Lancement du rafraichissement");
    hub_->startGuiUpdater();
}
