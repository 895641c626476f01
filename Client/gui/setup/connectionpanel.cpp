/*
 * Builds the sign-in form at fixed coordinates and runs one server check from it. The constructor
 * gives the input fields and the status label to check_, so starting a check passes on only the
 * proxy record. One slot serves both meanings of the button: connectButtonClicked() asks
 * check_.running() whether to start or to cancel, and connectionFinished() brings back the idle
 * look. proxy_ changes only when the proxy dialog is accepted, and the next check picks it up.
 */
#include "gui/setup/connectionpanel.h"

#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/settings/legacy_settings_resources.h"
#include "gui/setup/configureproxymodal.h"

#include <QHBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace {

template <class Widget>
Widget* place(QWidget* parent, const char* name, int x, int y, int w, int h, const QFont& font) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    widget->setFont(font);
    return widget;
}

// The font is fitted to the translated text first and the text is set last. Callers pass widgets
// whose geometry place() has already set.
template <class Widget>
void setFittedText(Widget* widget, const char* key) {
    const QString text = gui_text(key);
    QtMiscMethods::fitFontToWidth(text, widget, 5);
    QtMiscMethods::fitFontToHeight(text, widget, 0);
    widget->setText(text);
}

}  // namespace

ConnectionPanel::ConnectionPanel(QWidget* parent) : QWidget(parent) {
    register_legacy_settings_resources();
    AppFonts* fonts = AppFonts::instance();
    const QFont small = fonts->semilight9();
    const QFont normal = fonts->semilight10();

    lPlatformUrlText = place<QLabel>(this, "lPlatformUrlText", 20, 15, 241, 20, normal);
    lPlatformUrlText->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    lePlatformUrl = place<PlaceHolderLineEdit>(this, "lePlatformUrl", 20, 35, 240, 20, normal);
    lePlatformUrl->setFocusPolicy(Qt::StrongFocus);
    lLoginText = place<QLabel>(this, "lLoginText", 20, 75, 111, 20, normal);
    lLoginText->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    lPasswordText = place<QLabel>(this, "lPasswordText", 150, 75, 215, 20, normal);
    lPasswordText->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    leLogin = place<TessalyLineEdit>(this, "leLogin", 20, 95, 110, 20, normal);
    lePassword = place<TessalyLineEdit>(this, "lePassword", 150, 95, 110, 20, normal);
    lePassword->setEchoMode(QLineEdit::Password);
    bProxyText = place<QPushButton>(this, "bProxyText", 140, 123, 120, 25, small);
    // The underline goes on a copy, because small is used again below for the status label, which
    // must stay plain.
    QFont underlined = small;
    underlined.setUnderline(true);
    bProxyText->setFont(underlined);
    bProxyText->setFlat(true);
    bProxyText->setFocusPolicy(Qt::NoFocus);
    bProxyText->setCursor(Qt::PointingHandCursor);
    lLoadingText = place<QLabel>(this, "lLoadingText", 20, 148, 241, 51, small);
    // Texts from the platform and its errors are shown as they are, never as markup.
    lLoadingText->setTextFormat(Qt::PlainText);
    lLoadingText->setAlignment(Qt::AlignCenter);
    lLoadingText->setWordWrap(true);

    bConnect = new TessalyButton(this, "bConnect", ":/check-ico.png", QSize(100, 20), QSize(120, 25), true, 0);
    bConnect->setText(gui_text("TL_GUI_CONNECT_BUTTON"), true);

    setFittedText(lPlatformUrlText, "TL_GUI_HOST_FORM");
    setFittedText(lLoginText, "TL_GUI_USER_FORM");
    setFittedText(lPasswordText, "TL_GUI_PASSWORD_FORM");
    setFittedText(bProxyText, "TL_GUI_CONFIGURE_PROXY");
    QtMiscMethods::fitFontToHeight(lLoginText->text(), leLogin, 0);
    QtMiscMethods::fitFontToHeight(lPasswordText->text(), lePassword, 0);

    // Each fit above may leave a widget with a font of its own, so the shared fonts are settled
    // only after the last fit. The address field copies the login font once that one has been
    // equalised with the password's.
    QtMiscMethods::equaliseFonts({lLoginText, lPasswordText, lPlatformUrlText, lLoadingText});
    QtMiscMethods::equaliseFonts({leLogin, lePassword});
    lePlatformUrl->setFont(leLogin->font());
    lePlatformUrl->setPlaceHolderText(gui_text("TL_GUI_PLATFORM_URL_EXAMPLE"));

    auto* buttonRow = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(buttonRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    rowLayout->addWidget(bConnect, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    QtMiscMethods::fixSize(bConnect);
    bConnect->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 3, 0, 0, 0, 150));
    buttonRow->setGeometry(0, 200, width(), bConnect->height());

    setTabOrder(lePlatformUrl, leLogin);
    setTabOrder(leLogin, lePassword);

    // check_ keeps working on these widgets later, so they must all exist here, and this must come
    // before the first check().
    check_.setWidgets(this, leLogin, lePassword, lePlatformUrl, lLoadingText);

    connect(bConnect, &TessalyButton::clicked, this, &ConnectionPanel::connectButtonClicked);
    // Enter in a field goes through the same slot as the button, so it also cancels a check that
    // is running.
    for (QLineEdit* field : {static_cast<QLineEdit*>(leLogin), static_cast<QLineEdit*>(lePassword),
                             static_cast<QLineEdit*>(lePlatformUrl)})
        connect(field, &QLineEdit::returnPressed, this, &ConnectionPanel::connectButtonClicked);
    connect(bProxyText, &QPushButton::clicked, this, &ConnectionPanel::proxyButtonClicked);
    connect(&check_, &GuiConnection::finished, this, &ConnectionPanel::connectionFinished);
}

// Setting a new text does not make Qt evaluate a widget's style rules again; taking the style off
// and putting it back does.
void ConnectionPanel::repolish(QWidget* widget) {
    style()->unpolish(widget);
    style()->polish(widget);
}

void ConnectionPanel::connectButtonClicked() {
    // While a check waits for the browser, the button is its way out.
    if (check_.running()) {
        check_.cancel();
        return;
    }
    // The check must read an empty address, not the example shown in the field.
    lePlatformUrl->setPlaceHolderText(QString());
    check_.setProxy(proxy_);
    // The button changes before check() is called: if the check ended within that call,
    // connectionFinished() would still have the last word on the text.
    bConnect->setText(gui_text("WIZZARD_PLATFORM_CANCEL"), true);
    repolish(bConnect);
    check_.check();
}

// The outcome is not looked at, since the button and the example address return to the same idle
// state after success, failure or cancelling.
void ConnectionPanel::connectionFinished(bool) {
    lePlatformUrl->setPlaceHolderText(gui_text("TL_GUI_PLATFORM_URL_EXAMPLE"));
    bConnect->setText(gui_text("TL_GUI_CONNECT_BUTTON"), true);
    bConnect->setEnabled(true);
    repolish(bConnect);
}

void ConnectionPanel::proxyButtonClicked() {
    // exec() keeps handling events, so this slot can be entered again while the dialog is open;
    // the second call ends here.
    if (proxyDialog_) return;
    // The panel may be destroyed while exec() runs. After that neither its members nor the dialog,
    // which was given the panel as parent, may be touched, so self is tested before anything else.
    QPointer<ConnectionPanel> self(this);
    auto* dialog = new ConfigureProxyModal(this, proxy_);
    proxyDialog_ = dialog;
    const int result = dialog->exec();
    if (!self) return;
    // The record is read before the dialog is deleted; any other result leaves proxy_ as it was.
    if (result == QDialog::Accepted) dialog->proxyConfig(proxy_);
    delete dialog;
    proxyDialog_ = nullptr;
}
