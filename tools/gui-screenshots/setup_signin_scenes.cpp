// The first-run setup's sign-in and local folder pages, the older window's sign-in form and its
// proxy dialog. Values are set on the widgets; nothing signs in and nothing is written.

#include "scenes.h"

#include "core/seam.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/messages/messages_services.h"
#include "gui/setup/configureproxymodal.h"
#include "gui/setup/connectionpanel.h"
#include "gui/setup/platformcontroller.h"
#include "gui/setup/platformwidget.h"
#include "gui/setup/rootfoldercontroller.h"
#include "gui/setup/rootfolderwidget.h"
#include "gui/setup/setupcontroller.h"
#include "gui/setup/setupwidget.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace {

void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The states render_setup() can draw: three of the sign-in page and one of the local folder page.
enum class page_state { platform, platform_error, platform_no_browser, root_folder };

// Puts the setup window into one state by setting its widgets directly. For page_state::platform
// no branch applies, so the page is drawn as the controller creates it.
QImage render_setup(page_state state) {
    SetupController setup(nullptr);
    // A QPointer turns null when its dialog is destroyed, so it cannot be left dangling if the
    // window goes away before the controller does.
    QPointer<QDialog> window = setup.dialog();
    PlatformWidget* platform = setup.platformPage()->form();
    if (state == page_state::platform_error) {
        platform->addressField()->setText(QStringLiteral("files.example.org"));
        platform->setErrorMessage(gui_text("TL_ERROR_HOST_NOT_FOUND"));
    }
    if (state == page_state::platform_no_browser) {
        platform->addressField()->setText(QStringLiteral("files.example.org"));
        // While the sign-in waits for the browser, the connect button serves to cancel, so its
        // text changes together with the link being shown.
        platform->setConnectButtonText(gui_text("WIZZARD_PLATFORM_CANCEL"));
        platform->showSignInLink(gui_text("WIZZARD_PLATFORM_NO_BROWSER"),
                                 QStringLiteral("http://127.0.0.1:4242/sign-in/3f9c2a7d0b1e48c6a5d4e3f2a1b0c9d8"));
    }
    if (state == page_state::root_folder) {
        setup.rootFolderPage()->form()->setRootPath(QStringLiteral("/home/camille/Kestrova"));
        setup.form()->setCurrentPage(SetupController::RootFolderPage);
    }
    window->show();
    settle();
    // Grabbed before the close, after which the dialog may no longer be there to draw. The second
    // settle() handles the events of the closing while the controller still exists.
    const QImage image = window->grab().toImage();
    window->close();
    settle();
    return image;
}

// Style sheet rules that select on a property are evaluated when a widget is polished. Setting the
// property alone would leave the old look, so the style is removed and applied again.
void mark(QWidget* widget, const char* property, const char* value) {
    widget->setProperty(property, QString::fromLatin1(value));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QImage render_panel(bool error) {
    QWidget host;
    host.resize(280, 325);
    host.setStyleSheet(QStringLiteral("background: white;"));
    auto* panel = new ConnectionPanel(&host);
    // There is no layout, so the panel gets the host's full 280 by 325 by hand. The host is its
    // parent and deletes it.
    panel->setGeometry(0, 0, 280, 325);
    if (error) {
        panel->addressField()->setText(QStringLiteral("files.example.org"));
        panel->loginField()->setText(QStringLiteral("camille.martin"));
        panel->passwordField()->setText(QStringLiteral("secret"));
        panel->statusLabel()->setText(gui_text("TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2"));
        // The colours are not set directly: the marks only match selectors in a style sheet, for
        // instance one for InputError equal to "true" on the two fields.
        mark(panel->statusLabel(), "TextColor", "red");
        mark(panel->loginField(), "InputError", "true");
        mark(panel->passwordField(), "InputError", "true");
    }
    host.show();
    settle();
    return host.grab().toImage();
}

QImage render_proxy_dialog(bool manual) {
    // Without manual the record keeps its default values, which is the picture without a proxy.
    proxyconfig proxy;
    if (manual) {
        proxy.useproxy = true;
        proxy.host = "proxy.example.org";
        proxy.port = 3128;
        proxy.user = "camille";
    }
    ConfigureProxyModal dialog(nullptr, proxy);
    dialog.show();
    settle();
    return dialog.grab().toImage();
}

// The question an explicit http:// to another computer asks, as the Connect button brings it;
// answered "no", so nothing signs in.
QImage render_plain_http_question() {
    // Installed before the click below, so that the question can be put through these services;
    // they stay in place until the reset at the end.
    install_messages_services();
    SetupController setup(nullptr);
    QPointer<QDialog> window = setup.dialog();
    PlatformWidget* platform = setup.platformPage()->form();
    platform->addressField()->setText(QStringLiteral("http://files.example.org"));
    window->show();
    settle();
    QImage image;
    // Looks for the question among the top-level widgets: a visible modal dialog other than the
    // setup window. It is grabbed first and then rejected, because rejecting hides it and ends its
    // loop. The references stay valid while exec() runs, as the locals belong to this function.
    const auto answer = [&image, &window] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QDialog*>(top);
            if (!box || box == window.data() || !box->isVisible() || !box->isModal()) continue;
            image = box->grab().toImage();
            box->reject();
        }
    };
    // Inside the application's loop, as a click is: the question runs its own loop in it.
    QTimer::singleShot(0, [&] {
        // Must be started before the click, which does not return while the question is open. The
        // course is: the click opens the question, 300 ms later its loop fires this timer, the
        // answer rejects it, click() returns and exit(0) ends the outer loop.
        QTimer::singleShot(300, answer);
        platform->connectButton()->click();
        QCoreApplication::exit(0);
    });
    // Blocks until the exit(0) above, so the image has been filled in by the answer when the
    // window is closed.
    QCoreApplication::exec();
    window->close();
    settle();
    // The other pictures, in every language, are drawn without the program's services.
    seams::reset_all();
    return image;
}

}  // namespace

std::vector<scene> setup_signin_scenes() {
    const QString setup = QStringLiteral("setup-window");
    const QString panel = QStringLiteral("connection-panel");
    const QString proxy = QStringLiteral("proxy-dialog");
    return {
        {setup, QStringLiteral("platform"), [] { return render_setup(page_state::platform); }},
        {setup, QStringLiteral("platform-error"), [] { return render_setup(page_state::platform_error); }},
        {setup, QStringLiteral("platform-no-browser"), [] { return render_setup(page_state::platform_no_browser); }},
        {setup, QStringLiteral("root-folder"), [] { return render_setup(page_state::root_folder); }},
        {setup, QStringLiteral("plain-http-question"), render_plain_http_question},
        {panel, QStringLiteral("empty"), [] { return render_panel(false); }},
        {panel, QStringLiteral("error"), [] { return render_panel(true); }},
        {proxy, QStringLiteral("none"), [] { return render_proxy_dialog(false); }},
        {proxy, QStringLiteral("manual"), [] { return render_proxy_dialog(true); }},
    };
}
