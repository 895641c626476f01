#pragma once

// The connection page of the older setup wizard: the platform address and the credentials,
// checked and signed in through the server check, with the proxy dialog beforehand.

#include "gui/setup/tessalywizardpage.h"

#include <QPointer>

#include <memory>

class ConfigureProxyModal;
class GuiConnection;
class PlaceHolderLineEdit;
class QLabel;
class QLineEdit;
class TessalyButton;
struct WizardData;

class WizardConnectionPage : public TessalyWizardPage {
    Q_OBJECT

public:
    WizardConnectionPage(std::shared_ptr<WizardData> data, QWidget* parent);

    TessalyButton* connectButton() const { return connect_button_; }
    TessalyButton* proxyButton() const { return proxy_button_; }
    PlaceHolderLineEdit* addressField() const { return address_; }
    GuiConnection* connection() const { return connection_; }

public slots:
    void connectionFinished(bool success);

private slots:
    void connectButtonClicked();
    void proxyButtonClicked();

private:
    std::shared_ptr<WizardData> data_;
    TessalyButton* connect_button_ = nullptr;
    TessalyButton* proxy_button_ = nullptr;
    PlaceHolderLineEdit* address_ = nullptr;
    QLineEdit* login_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* status_ = nullptr;
    GuiConnection* connection_ = nullptr;
    QPointer<ConfigureProxyModal> proxy_dialog_;
};
