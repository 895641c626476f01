/*
 * Lays out a fixed-position form for one proxy record and converts between that record and the
 * controls. The constructor fills the form through setProxyConfig before it connects any signal;
 * from then on changes go to refresh_controls, which works out from the mode and protocol what is
 * enabled. proxyConfig reads the controls back into a record and takes credentials only while the
 * authentication box is enabled, so the enabled states are part of the data and not just
 * appearance.
 */
#include "gui/settings/proxypanel.h"

#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/style_state.h"
#include "gui/foundation/tessalylineedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

#include <stdexcept>
#include <string>

namespace {

// There is no layout: positions are pixels within the 280 by 242 form. The parent owns the new
// widget.
template <class Widget>
Widget* place(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    widget->setFont(AppFonts::instance()->semilight10());
    return widget;
}

// Captions span x 10 to 100 and are right-aligned, so their text ends just before the fields,
// which start at 110 or 112.
QLabel* caption(QWidget* parent, const char* name, int y) {
    auto* label = place<QLabel>(parent, name, 10, y, 90, 20);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

template <class Widget>
void set_fitted_text(Widget* widget, const char* key) {
    const QString text = gui_text(key);
    QtMiscMethods::fitFontToWidth(text, widget, 5);
    QtMiscMethods::fitFontToHeight(text, widget, 0);
    widget->setText(text);
}

// The port of "host:port"; the default when there is none or it is not a number.
int port_of(const std::string& piece) {
    // Parsing stops at the first non-digit, so "8080/" gives 8080. An empty piece makes stoul
    // throw and 70000 fails the range test; both end at the default.
    try {
        std::size_t used = 0;
        const unsigned long port = std::stoul(piece, &used, 10);
        if (used > 0 && port <= 65535) return static_cast<int>(port);
    } catch (const std::exception&) {
    }
    return ProxyPanel::default_port;
}

}  // namespace

ProxyPanel::ProxyPanel(QWidget* parent, const proxyconfig& proxy) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ProxyPanel"));
    resize(280, 242);
    setWindowTitle(QCoreApplication::translate("ProxyPanel", "ProxyPanel"));

    lProxyText = caption(this, "lProxyText", 5);
    lProxyText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    rbNone = place<QRadioButton>(this, "rbNone", 112, 5, 151, 20);
    rbAuto = place<QRadioButton>(this, "rbAuto", 112, 25, 151, 20);
    rbManual = place<QRadioButton>(this, "rbManual", 112, 45, 151, 20);
    for (QRadioButton* choice : {rbNone, rbAuto, rbManual}) choice->setFocusPolicy(Qt::TabFocus);
    lProxyType = caption(this, "lProxyType", 75);
    cbbProxyType = place<QComboBox>(this, "cbbProxyType", 112, 75, 71, 22);
    cbbProxyType->setFocusPolicy(Qt::NoFocus);
    // Entries carry the record's type number as item data, because list positions are one lower:
    // Socks4 sits at index 1 but is stored as 2. Code that needs the type must go through
    // currentData and findData.
    const std::pair<const char*, int> protocols[] = {{"HTTP", 1},    {"Socks4", 2},  {"Socks4a", 3},
                                                     {"Socks5", 4},  {"Socks5h", 5}, {"PAC", script_type}};
    for (const auto& protocol : protocols) cbbProxyType->addItem(QString::fromLatin1(protocol.first), protocol.second);
    cbbProxyType->setCurrentIndex(0);
    lServerText = caption(this, "lServerText", 107);
    leProxy = place<PlaceHolderLineEdit>(this, "leProxy", 110, 107, 151, 20);
    cbAuthentication = place<QCheckBox>(this, "cbAuthentication", 110, 137, 151, 20);
    cbAuthentication->setFocusPolicy(Qt::TabFocus);
    lUserText = caption(this, "lUserText", 157);
    leUser = place<QLineEdit>(this, "leUser", 110, 157, 151, 20);
    lPasswordText = caption(this, "lPasswordText", 187);
    lePassword = place<QLineEdit>(this, "lePassword", 110, 187, 151, 20);
    lePassword->setEchoMode(QLineEdit::Password);

    set_fitted_text(lProxyText, "TL_GUI_PROXY_TEXT");
    set_fitted_text(rbNone, "TL_GUI_PROXY_NONE");
    set_fitted_text(rbAuto, "TL_GUI_PROXY_AUTO");
    set_fitted_text(rbManual, "TL_GUI_PROXY_MANUAL");
    set_fitted_text(lProxyType, "TL_GUI_PROXY_TYPE");
    set_fitted_text(lServerText, "TL_GUI_PROXY_SERVER_TEXT");
    set_fitted_text(cbAuthentication, "TL_GUI_PROXY_AUTHENTICATION");
    set_fitted_text(lUserText, "TL_GUI_PROXY_USER");
    set_fitted_text(lPasswordText, "TL_GUI_PROXY_PASSWORD");

    // Runs before the signals are connected, so filling the form does not trigger
    // refresh_controls; setProxyConfig sets the enabled states itself.
    setProxyConfig(proxy);

    QtMiscMethods::equaliseFonts({lProxyText, rbNone, rbAuto, rbManual, lProxyType, cbbProxyType, lServerText,
                                  cbAuthentication, lUserText, leUser, lPasswordText, lePassword});
    // The server field is not in the list above, so it copies the font its caption ended up with.
    leProxy->setFont(lServerText->font());
    // Needed for the none and automatic modes, where setProxyConfig returns without setting a
    // placeholder.
    leProxy->setPlaceHolderText(gui_text(proxy.type == script_type ? "TL_GUI_PROXY_PAC_PLACEHOLDER"
                                                                   : "TL_GUI_PROXY_SERVER_PLACEHOLDER"));

    // A call puts its second widget right after its first, so the pairs have to run in chain
    // order.
    setTabOrder(rbNone, rbAuto);
    setTabOrder(rbAuto, rbManual);
    setTabOrder(rbManual, cbbProxyType);
    setTabOrder(cbbProxyType, leProxy);
    setTabOrder(leProxy, cbAuthentication);
    setTabOrder(cbAuthentication, leUser);
    setTabOrder(leUser, lePassword);
    for (QWidget* widget : std::initializer_list<QWidget*>{rbNone, rbAuto, rbManual, cbAuthentication})
        widget->setStyle(sharedFakeStyle());

    // Switching mode runs the slot twice, for the button that goes off and the one that comes on.
    // It reads the controls and not the signal's argument, so both runs give the same result.
    for (QRadioButton* choice : {rbNone, rbAuto, rbManual})
        connect(choice, &QRadioButton::toggled, this, &ProxyPanel::refresh_controls);
    connect(cbbProxyType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ProxyPanel::refresh_controls);
    connect(cbAuthentication, &QCheckBox::stateChanged, this, &ProxyPanel::refresh_controls);
}

// The authentication box is left out because its state also depends on the protocol; callers set
// it separately.
void ProxyPanel::setManualControlsEnabled(bool enabled) {
    for (QWidget* widget : std::initializer_list<QWidget*>{lProxyType, cbbProxyType, lServerText, leProxy})
        widget->setEnabled(enabled);
}

void ProxyPanel::setCredentialsEnabled(bool enabled) {
    for (QWidget* widget : std::initializer_list<QWidget*>{lUserText, leUser, lPasswordText, lePassword})
        widget->setEnabled(enabled);
}

void ProxyPanel::showServerCaption(int type) {
    const bool script = type == script_type;
    lServerText->setText(gui_text(script ? "TL_GUI_PROXY_PAC_URL" : "TL_GUI_PROXY_SERVER_TEXT"));
    leProxy->setPlaceHolderText(
        gui_text(script ? "TL_GUI_PROXY_PAC_PLACEHOLDER" : "TL_GUI_PROXY_SERVER_PLACEHOLDER"));
}

void ProxyPanel::setProxyConfig(const proxyconfig& proxy) {
    if (proxy.useproxy && !proxy.proxyauto) {
        rbManual->setChecked(true);
        // findData gives -1 for a type the list does not have, and the current entry then stays
        // selected.
        const int item = cbbProxyType->findData(proxy.type);
        if (item >= 0) cbbProxyType->setCurrentIndex(item);
        QString server = QString::fromStdString(proxy.host);
        // The default port is not shown: 8080 gives "host:8080", while 1080 gives "host", which
        // proxyConfig reads back as 1080. Port 0 is left out too, and so also reads back as 1080.
        if (proxy.type != script_type && proxy.port != default_port && proxy.port != 0)
            server += QLatin1Char(':') + QString::number(proxy.port);
        leProxy->setText(server);
        // Disabling the box is what keeps proxyConfig from reading credentials for Socks4, even if
        // the box is still ticked.
        if (proxy.type == socks4_type) {
            cbAuthentication->setEnabled(false);
            setCredentialsEnabled(false);
        } else if (!proxy.user.empty()) {
            cbAuthentication->setChecked(true);
            setCredentialsEnabled(true);
            leUser->setText(QString::fromStdString(proxy.user));
            lePassword->setText(QString::fromStdString(proxy.password));
        } else {
            cbAuthentication->setChecked(false);
            setCredentialsEnabled(false);
        }
        // Set directly, because the list signals only when its entry changes, and during
        // construction nothing is connected yet.
        showServerCaption(proxy.type);
        return;
    }
    // The buttons exclude each other, so a record with proxyauto set ends up showing automatic
    // even when useproxy is false.
    if (!proxy.useproxy) rbNone->setChecked(true);
    if (proxy.proxyauto) rbAuto->setChecked(true);
    setManualControlsEnabled(false);
    cbAuthentication->setEnabled(false);
    setCredentialsEnabled(false);
}

// Whatever the caller's record held is discarded, so fields the chosen mode does not use come back
// with their defaults and not with old values.
void ProxyPanel::proxyConfig(proxyconfig& out) const {
    out = proxyconfig();
    if (rbNone->isChecked()) return;
    out.useproxy = true;
    if (rbAuto->isChecked()) {
        out.proxyauto = true;
        return;
    }
    if (cbbProxyType->currentIndex() >= 0) out.type = cbbProxyType->currentData().toInt();
    const std::string text = leProxy->realText().toStdString();
    if (out.type == script_type) {
        // A script address is kept whole, since splitting it at a colon would cut it off after its
        // scheme.
        out.host = text;
        out.port = 0;
    } else {
        out.port = default_port;
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos) {
            out.host = text;
        } else {
            out.host = text.substr(0, colon);
            const std::size_t next = text.find(':', colon + 1);
            // Takes the text from the first colon to the next one or to the end. In "host:8080"
            // the colon is at 4 and the piece is "8080"; "host:8080:x" gives the same piece.
            out.port = port_of(text.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1));
        }
    }
    if (cbAuthentication->isEnabled() && cbAuthentication->isChecked()) {
        out.user = leUser->text().toStdString();
        out.password = lePassword->text().toStdString();
    }
}

void ProxyPanel::refresh_controls() {
    // Only this form's own signals are held back while it changes itself; what else listens
    // to the application (the window focus listener among them) is left alone.
    const QSignalBlocker block_none(rbNone);
    const QSignalBlocker block_auto(rbAuto);
    const QSignalBlocker block_manual(rbManual);
    const QSignalBlocker block_protocol(cbbProxyType);
    const QSignalBlocker block_authentication(cbAuthentication);

    if (rbNone->isChecked() || rbAuto->isChecked()) {
        setManualControlsEnabled(false);
        cbAuthentication->setEnabled(false);
        setCredentialsEnabled(false);
    } else {
        setManualControlsEnabled(true);
        if (cbbProxyType->currentIndex() >= 0) {
            const int type = cbbProxyType->currentData().toInt();
            if (type == socks4_type) {
                cbAuthentication->setEnabled(false);
                setCredentialsEnabled(false);
            } else {
                cbAuthentication->setEnabled(true);
                // Disabling the box leaves its tick in place, so going from Socks4 back to Socks5
                // reopens the credential fields if it was ticked before.
                setCredentialsEnabled(cbAuthentication->isChecked());
            }
            showServerCaption(type);
        }
    }
    // Comes last so that the widgets are repolished in their final enabled state.
    for (QWidget* widget : std::initializer_list<QWidget*>{lProxyText, rbNone, rbAuto, rbManual, lServerText, leProxy,
                                                           lProxyType, cbbProxyType, cbAuthentication, lUserText,
                                                           leUser, lPasswordText, lePassword})
        repolish(widget);
}
