// The older settings window with each of its tabs and the sync direction dialog.
// Nothing here reads or writes the configuration: every value shown is set on the widgets.

#include "scenes.h"

#include "app/program_modes.h"
#include "database/serverconfig.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/bandwidthtabsettings.h"
#include "gui/settings/generaltabsettings.h"
#include "gui/settings/proxypanel.h"
#include "gui/settings/proxytabsettings.h"
#include "gui/settings/servicetabsettings.h"
#include "gui/settings/syncdirectiondialog.h"
#include "gui/settings/tessalysettingswindow.h"
#include "gui/settings/tessalytabmenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>

#include <memory>

namespace {

// Renders the older settings window and the sync direction dialog from values set directly on
// their widgets. A scene callback builds a new window or dialog, puts it in the wanted state, lets
// settle run the event loop for about 100 ms so that pending layout and paint work is done, and
// then grabs the pixels. Scenes share no widgets, but the direction dialog depends on the super
// user mode held in program_modes, which has to be put back after each picture.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A window with believable values, without touching the stored configuration.
std::unique_ptr<TessalySettingsWindow> filled_window() {
    auto window = std::make_unique<TessalySettingsWindow>(nullptr);
    GeneralTabSettings* general = window->generalTab();
    general->startupLaunchBox()->setChecked(true);
    general->transfersNotificationsBox()->setChecked(true);
    general->helperBox()->setChecked(true);
    general->autoLockBox()->setChecked(true);
    // Only the upload limit is set, to 512 * 1024 = 524288; the other fields keep the defaults of
    // serverconfig.
    serverconfig limits;
    limits.limitUpload = true;
    limits.maxUpload = 512 * 1024;
    window->bandwidthTab()->setBandwidthLimits(limits);
    proxyconfig proxy;
    proxy.useproxy = true;
    proxy.host = "proxy.example.org";
    proxy.port = 3128;
    proxy.type = 1;
    proxy.user = "camille";
    proxy.password = "secret";
    window->proxyTab()->setProxyConfig(proxy);
    window->serviceTab()->uninstallButton()->hide();
    return window;
}

QImage render_window_tab(TessalySettingsWindow::tab which, bool offline) {
    auto window = filled_window();
    if (offline) {
        // Both calls are made for their effect on the window, and they come before the tab is
        // selected and the picture taken.
        window->getInitialisationDone();
        window->getConnexionState(kestro::connectionstate::disconnect_mode);
    }
    // The enum value is turned into the menu's own index here, so scenes don't depend on the order
    // of the tabs.
    window->tabMenu()->selectTab(window->tabIndex(which), false);
    window->resize(440, 460);
    settle();
    return window->grab().toImage();
}

QImage render_direction(bool superuser, bool repair) {
    // Set before the dialog is constructed, so that the mode is already in place while it builds
    // itself.
    program_modes::set_super_user_mode(superuser);
    SyncDirectionDialog dialog("/home/camille/Kestrova Derav/Projets", nullptr, repair);
    dialog.show();
    settle();
    QImage image = dialog.grab().toImage();
    // The mode outlives the dialog, so without this reset the scenes rendered next would also run
    // as super user. The image is kept in a local variable to allow the reset before returning.
    program_modes::set_super_user_mode(false);
    return image;
}

}  // namespace

// The "offline" scene is the general tab again, with the disconnected state applied.
std::vector<scene> legacy_settings_scenes() {
    using tab = TessalySettingsWindow::tab;
    const QString window = QStringLiteral("legacy-settings-window");
    return {
        {window, QStringLiteral("general"), [] { return render_window_tab(tab::general, false); }},
        {window, QStringLiteral("bandwidth"), [] { return render_window_tab(tab::bandwidth, false); }},
        {window, QStringLiteral("proxy"), [] { return render_window_tab(tab::proxy, false); }},
        {window, QStringLiteral("service"), [] { return render_window_tab(tab::service, false); }},
        {window, QStringLiteral("offline"), [] { return render_window_tab(tab::general, true); }},
        {QStringLiteral("sync-direction-dialog"), QStringLiteral("normal"), [] { return render_direction(false, false); }},
        {QStringLiteral("sync-direction-dialog"), QStringLiteral("superuser"), [] { return render_direction(true, false); }},
        {QStringLiteral("sync-direction-dialog"), QStringLiteral("repair"), [] { return render_direction(false, true); }},
    };
}
