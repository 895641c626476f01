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

    // Under the address instead of an error: the text, then the sign-in page's link, which a
    // click copies to the clipboard for a browser the desktop could not start.
    void showSignInLink(const QString& text, const QString& url);
    // Clears the label when it shows that link; an error text stays.
    void clearSignInLink();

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
    void copySignInLink(const QString& url);

private:
    QPushButton* proxyBtn;
    QLineEdit* addrInput;
    QLabel* errorMsg;
    QPushButton* connectBtn;
};
