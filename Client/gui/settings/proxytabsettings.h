#pragma once

// The older settings window's proxy page: the proxy form on a tab.

#include "gui/settings/tessalytabmenu.h"

#include "database/serverconfig.h"

class ProxyPanel;

class ProxyTabSettings : public TessalyTabMenuContainer {
    Q_OBJECT

public:
    explicit ProxyTabSettings(QWidget* parent);

    void proxyConfig(proxyconfig& out) const;
    void setProxyConfig(const proxyconfig& proxy);
    ProxyPanel* panel() const { return panel_; }

public slots:
    void refresh() override {}

private:
    ProxyPanel* panel_;
};
