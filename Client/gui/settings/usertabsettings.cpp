/*
 * Switches the user tab between two panels that cover the same area. Both are created hidden, and
 * refresh() shows the one that fits the connection state.
 */
#include "gui/settings/usertabsettings.h"

#include "api/apimanager.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "gui/foundation/customwidget.h"
#include "gui/settings/connection_panel_factory.h"
#include "gui/settings/userinfospanel.h"

#include <QCoreApplication>

UserTabSettings::UserTabSettings(QWidget* parent) : TessalyTabMenuContainer(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("UserTabSettings"));
    resize(280, 325);
    setWindowTitle(QCoreApplication::translate("UserTabSettings", "UserTabSettings"));
    // Without a factory, or when it creates nothing, the pointer stays null and the tab is empty
    // in disconnect mode.
    if (const auto factory = seam<connection_panel_factory>::get()) connection_panel_ = factory->create(this);
    if (connection_panel_) {
        connection_panel_->setGeometry(0, 0, 280, 325);
        connection_panel_->hide();
    }
    account_panel_ = new UserInfosPanel(this);
    account_panel_->setGeometry(0, 0, 280, 325);
    account_panel_->hide();
}

void UserTabSettings::refresh() {
    // Hiding both first means that at most one is visible afterwards.
    if (connection_panel_) connection_panel_->hide();
    account_panel_->hide();
    if (apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnect_mode) {
        if (connection_panel_) connection_panel_->show();
        return;
    }
    // Read again on every refresh, so the account panel shows the configuration as it is now.
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    account_panel_->setInfos(config);
    account_panel_->show();
}

void UserTabSettings::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
