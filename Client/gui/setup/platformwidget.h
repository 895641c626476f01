#pragma once

// Page 0 of the setup: the platform's address, the proxy button and the Connect button, with
// the error of the latest sign-in under the address.

#include "gui/foundation/customwidget.h"

class QLabel;
class QLineEdit;
class QPushButton;

class PlatformWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit PlatformWidget(QWidget* parent);

    void setConnectButtonEnabled(bool enabled);
    void setConnectButtonText(const QString& text);

    // Test knobs: the parts of this widget its tests drive.
    QLineEdit* addressField() const { return addrInput; }
    QPushButton* connectButton() const { return connectBtn; }
    QPushButton* proxyButton() const { return proxyBtn; }
    QLabel* errorLabel() const { return errorMsg; }

signals:
    void proxyButtonClicked();
    void connectionButtonClicked(QString addr);

public slots:
    void setErrorMessage(QString error);

private slots:
    void requestConnection();

private:
    QPushButton* proxyBtn;
    QLineEdit* addrInput;
    QLabel* errorMsg;
    QPushButton* connectBtn;
};
