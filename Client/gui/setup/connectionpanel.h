#pragma once

// The sign-in form of the older settings window: platform address, login and password, a
// proxy through the proxy dialog, and the Connect button that starts the server check (which
// stores the new connection on success). While a check runs the button cancels it.

#include "database/serverconfig.h"
#include "gui/setup/configureproxymodal.h"
#include "gui/setup/guiconnection.h"

#include <QPointer>
#include <QWidget>

class PlaceHolderLineEdit;
class QLabel;
class QPushButton;
class TessalyButton;
class TessalyLineEdit;

class ConnectionPanel : public QWidget {
    Q_OBJECT

public:
    explicit ConnectionPanel(QWidget* parent);

    const proxyconfig& proxySettings() const { return proxy_; }
    GuiConnection& serverCheck() { return check_; }

    // Test knobs: the parts of this widget its tests drive.
    TessalyButton* connectButton() const { return bConnect; }
    PlaceHolderLineEdit* addressField() const { return lePlatformUrl; }
    TessalyLineEdit* loginField() const { return leLogin; }
    TessalyLineEdit* passwordField() const { return lePassword; }
    QPushButton* proxyButton() const { return bProxyText; }
    QLabel* statusLabel() const { return lLoadingText; }
    ConfigureProxyModal* proxyDialog() const { return proxyDialog_; }

private slots:
    void connectButtonClicked();
    void proxyButtonClicked();
    void connectionFinished(bool success);

private:
    void repolish(QWidget* widget);

    TessalyButton* bConnect;
    GuiConnection check_{false};
    PlaceHolderLineEdit* lePlatformUrl;
    QLabel* lLoginText;
    TessalyLineEdit* lePassword;
    QLabel* lPasswordText;
    QLabel* lPlatformUrlText;
    QPushButton* bProxyText;
    QPointer<ConfigureProxyModal> proxyDialog_;
    TessalyLineEdit* leLogin;
    QLabel* lLoadingText;
    proxyconfig proxy_;
};
