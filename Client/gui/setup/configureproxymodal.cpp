/*
 * Puts a ProxyPanel into a frameless dialog with a title and buttons to accept or cancel. The
 * dialog keeps no proxy values itself: the constructor hands the given settings to the panel, and
 * proxyConfig reads them back from it. Callers therefore have to check the dialog's result before
 * they take the values over.
 */
#include "gui/setup/configureproxymodal.h"

#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/legacy_settings_resources.h"
#include "gui/settings/proxypanel.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>

namespace {

// The parent owns the new widget and frees it, and the position is relative to that parent.
QWidget* frameWidget(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setGeometry(x, y, w, h);
    return widget;
}

}  // namespace

ConfigureProxyModal::ConfigureProxyModal(QWidget* parent, const proxyconfig& proxy) : QDialog(parent) {
    register_legacy_settings_resources();
    if (objectName().isEmpty()) setObjectName("ConfigureProxyModal");
    resize(370, 319);
    setWindowTitle(gui_text("TL_GUI_PROXY_TITLE"));

    // The layers are nested, so offsets add up: the container starts 10 + 5 = 15 from the window's
    // edge, and 15 + 340 + 15 gives the width of 370.
    background_ = frameWidget(this, "CpmTransparentBlackBackground", 10, 10, 350, 299);
    container_ = frameWidget(background_, "CpmContainer", 5, 5, 340, 289);
    buttonsContainer_ = frameWidget(container_, "CpmButtonsContainer", 0, 0, 340, 30);
    formBackground_ = frameWidget(container_, "CpmBackground", 0, 35, 340, 254);
    auto* focusSink = new FocusResetter(formBackground_);
    focusSink->setGeometry(0, 0, 0, 0);

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    title_ = new QLabel(buttonsContainer_);
    title_->setObjectName("lCpmTitle");
    title_->setGeometry(0, 0, 245, 30);
    title_->setFont(AppFonts::instance()->semilight10());
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QString title = gui_text("TL_GUI_PROXY_TITLE");
    QtMiscMethods::fitFontToWidth(title, title_, 5);
    QtMiscMethods::fitFontToHeight(title, title_, 0);
    title_->setText(title);

    cancel_ = new TessalyButton(buttonsContainer_, "CpmCancelButton", ":/cross-ico.png", QSize(40, 30), QSize(40, 30),
                                false, 3);
    cancel_->move(260, 0);
    accept_ = new TessalyButton(buttonsContainer_, "CpmAcceptButton", ":/check-ico.png", QSize(40, 30), QSize(40, 30),
                                true, 3);
    accept_->move(300, 0);

    panel_ = new ProxyPanel(formBackground_, proxy);
    panel_->setGeometry(29, 16, 280, 325);

    cancel_->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 10, 0, 0, 0, 150));
    accept_->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 10, 0, 0, 0, 150));

    // Both buttons go straight to QDialog's slots, which set the result and close without looking
    // at the panel.
    connect(accept_, &TessalyButton::clicked, this, &QDialog::accept);
    connect(cancel_, &TessalyButton::clicked, this, &QDialog::reject);

    QtMiscMethods::giveFocus(focusSink);
}

// Reports what the panel holds at the time of the call, whether the dialog was accepted or
// cancelled.
void ConfigureProxyModal::proxyConfig(proxyconfig& out) const { panel_->proxyConfig(out); }
