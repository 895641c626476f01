/*
 * Shows one ProxyPanel in a fixed 280 by 325 tab, filled at first from a default proxyconfig;
 * values pass straight to and from the panel, and the tab keeps no copy.
 */
#include "gui/settings/proxytabsettings.h"

#include "gui/settings/proxypanel.h"

#include <QCoreApplication>

ProxyTabSettings::ProxyTabSettings(QWidget* parent) : TessalyTabMenuContainer(parent) {
    setObjectName(QStringLiteral("ProxyTabSettings"));
    resize(280, 325);
    setWindowTitle(QCoreApplication::translate("ProxyTabSettings", "ProxyTabSettings"));
    panel_ = new ProxyPanel(this, proxyconfig());
    panel_->setGeometry(0, 10, 280, 325);
}

void ProxyTabSettings::proxyConfig(proxyconfig& out) const { panel_->proxyConfig(out); }

void ProxyTabSettings::setProxyConfig(const proxyconfig& proxy) { panel_->setProxyConfig(proxy); }
