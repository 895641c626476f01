#pragma once

// A small frameless modal window around the proxy form for one proxy record; the opener reads
// the record back with proxyConfig() when the window was accepted.

#include "database/serverconfig.h"

#include <QDialog>

class ProxyPanel;
class QLabel;
class TessalyButton;

class ConfigureProxyModal : public QDialog {
    Q_OBJECT

public:
    ConfigureProxyModal(QWidget* parent, const proxyconfig& proxy);

    void proxyConfig(proxyconfig& out) const;
    ProxyPanel* panel() const { return panel_; }
    TessalyButton* acceptButton() const { return accept_; }
    TessalyButton* cancelButton() const { return cancel_; }

private:
    QWidget* background_;
    QWidget* container_;
    QWidget* buttonsContainer_;
    QWidget* formBackground_;
    TessalyButton* accept_;
    TessalyButton* cancel_;
    QLabel* title_;
    ProxyPanel* panel_;
};
