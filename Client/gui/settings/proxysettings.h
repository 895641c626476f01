#pragma once

// The Proxy page of the settings dialog: no proxy, a proxy found automatically, or one given by
// hand (protocol, server:port, optional user and password). Save writes the choice into the
// dialog's working copy (`saved`) and closes the dialog, or, where the dialog puts each page's
// values in force when saved, leaves it open and stays disabled until the choice shown differs
// from the saved one; Cancel closes the dialog without writing. Each time the page is shown it
// shows the working copy's choice again.

#include "database/serverconfig.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/widgetcontroller.h"

#include <QMap>

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Protocol identifiers of the list, 1 to 6; 6 names an automatic-configuration script.
enum proxy_protocol : int { proxy_http = 1, proxy_socks4, proxy_socks4a, proxy_socks5, proxy_socks5h, proxy_pac };

bool same_proxy_settings(const proxyconfig& a, const proxyconfig& b);

class ProxySettingWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit ProxySettingWidget(QWidget* parent);

signals:
    void cancelButtonClicked();
    void validationButtonClicked();
    void proxyDisabled();
    void autoProxyEnabled();
    void manualProxyEnabled();
    void protocolChanged(int id);
    void serverAddressChanged(QString address);
    void authentificationEnabled(bool enabled);
    void userChanged(QString username);
    void passChanged(QString password);

public slots:
    void addProtocol(int id, QString name);
    void enableValidation(bool enable);
    void disableProxy();
    void enableAutoProxy();
    void enableManualProxy(int protocolId, QString addr, uint port, QString user, QString pass);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void onProxyTypeChanged();
    void sendProtocolId();
    void onAuthentificationChanged(int state);

private:
    QMap<int, QString> protocols_;
    QRadioButton* none_ = nullptr;
    QRadioButton* automatic_ = nullptr;
    QRadioButton* manual_ = nullptr;
    QFrame* protocol_frame_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QFrame* manual_frame_ = nullptr;
    QLineEdit* server_ = nullptr;
    QCheckBox* auth_ = nullptr;
    QFrame* auth_frame_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* save_ = nullptr;
};

class ProxySettingController : public WidgetController {
    Q_OBJECT

public:
    ProxySettingController(serverconfig* working, QWidget* parent);
    // On by default: Save ends the dialog.
    void setClosesOnSave(bool closes);

signals:
    void closed();
    // The working copy's proxy is the one saved.
    void saved();
    void validationEnabled(bool enable);
    void proxyDisabled();
    void autoProxyEnabled();
    void manualProxyEnabled(int protocolIndex, QString addr, uint port, QString user, QString pass);

public slots:
    void disableProxy();
    void enableAutoProxy();
    void enableManualProxy();
    void setProtocol(int index);
    void setServerAddress(QString address);
    void setUsername(QString username);
    void setPassword(QString password);
    void enableAuthentification(bool enabled);
    void saveChanges();
    void initConfig();

private:
    void validate();
    proxyconfig shown_proxy() const;

    serverconfig* working_;
    bool closes_on_save_ = true;
    int mode_ = 0;  // 0 none, 1 automatic, 2 manual
    int protocol_ = proxy_http;
    QString server_text_;
    QString host_;
    unsigned port_ = 0;
    bool authentication_ = false;
    QString user_;
    QString password_;
};
