#pragma once

// The proxy form: no proxy, the system's automatic detection, or a manual proxy (protocol,
// server and port, optional credentials) or the address of a proxy configuration script. It
// edits one proxy record and stores nothing itself.

#include "database/serverconfig.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class PlaceHolderLineEdit;

class ProxyPanel : public QWidget {
    Q_OBJECT

public:
    // Protocol numbers of the list, as the proxy record's type stores them.
    static constexpr int socks4_type = 2;
    static constexpr int script_type = 6;
    // The port a manual proxy gets when its server field names none.
    static constexpr int default_port = 1080;

    ProxyPanel(QWidget* parent, const proxyconfig& proxy);

    void proxyConfig(proxyconfig& out) const;
    void setProxyConfig(const proxyconfig& proxy);

    // Test knobs: the parts of this widget its tests drive.
    QRadioButton* noneChoice() const { return rbNone; }
    QRadioButton* autoChoice() const { return rbAuto; }
    QRadioButton* manualChoice() const { return rbManual; }
    QComboBox* protocolList() const { return cbbProxyType; }
    PlaceHolderLineEdit* serverField() const { return leProxy; }
    QLabel* serverCaption() const { return lServerText; }
    QCheckBox* authenticationBox() const { return cbAuthentication; }
    QLineEdit* userField() const { return leUser; }
    QLineEdit* passwordField() const { return lePassword; }

private slots:
    void refresh_controls();

private:
    void setManualControlsEnabled(bool enabled);
    void setCredentialsEnabled(bool enabled);
    void showServerCaption(int type);

    QLabel* lProxyText;
    QRadioButton* rbNone;
    QRadioButton* rbAuto;
    QRadioButton* rbManual;
    QLabel* lServerText;
    PlaceHolderLineEdit* leProxy;
    QLabel* lProxyType;
    QComboBox* cbbProxyType;
    QCheckBox* cbAuthentication;
    QLabel* lUserText;
    QLineEdit* leUser;
    QLabel* lPasswordText;
    QLineEdit* lePassword;
};
