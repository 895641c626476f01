#include "gui/foundation/gui_services.h"

#include "app/app_seams.h"
#include "app/helper_setup.h"
#include "core/logger.h"
#include "core/seam.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/initwindows.h"
#include "gui/foundation/platform_mapper_tree_builder.h"
#include "gui/foundation/trayicon.h"
#include "gui/foundation/windowfocuslistener.h"

#include <QCoreApplication>

namespace {

class foundation_window_startup : public window_startup {
public:
    std::unique_ptr<QObject> start_windows(bool first_run) override {
        AppFonts::instance();
        auto windows = std::make_unique<InitWindows>();
        windows->start(first_run);
        return windows;
    }
};

class foundation_tray_windows : public tray_windows {
public:
    void show_tray_icon() override { showTrayIcon(); }
    void create_settings_window(QObject* hub) override {
        if (const auto window = seam<legacy_settings_window>::get())
            window->create(hub);
        else
            logger::instance()->log("[GUI] Fenetre des parametres non disponible dans ce programme", loglevel::info);
    }
    void start_focus_listener() override { windowfocuslistener::instance()->start(); }
};

// The helpers may be set up from the engine's start-up thread; the icon belongs to the GUI thread.
class foundation_tray_recreation : public tray_icon_recreation {
public:
    void recreate() override {
        QMetaObject::invokeMethod(qApp, [] { TrayIcon::recreate(); }, Qt::AutoConnection);
    }
};

class program_helper_setup : public helper_setup {
public:
    bool install_helpers(bool installation) override { return ::install_helpers(installation); }
    void unregister_helpers() override { ::unregister_helpers(); }
};

}  // namespace

void install_gui_services() {
    seam<window_startup>::install(std::make_shared<foundation_window_startup>());
    seam<remote_tree_builder>::install(std::make_shared<platform_mapper_tree_builder>());
    seam<tray_windows>::install(std::make_shared<foundation_tray_windows>());
    seam<helper_setup>::install(std::make_shared<program_helper_setup>());
    seam<tray_icon_recreation>::install(std::make_shared<foundation_tray_recreation>());
}
