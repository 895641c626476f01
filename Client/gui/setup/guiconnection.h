#pragma once

// Turns a connection form (login, password, platform address) into a signed-in connection:
// validates the form, derives scheme, host, port and API path from the address, probes an
// address typed without scheme over plain HTTP, runs the browser sign-in and on success writes
// the new connection settings. It marks fields in error, shows progress and errors in the
// status label, and disables the fields while a check runs.
//
// The probe and the wait for the sign-in run on a pool thread; the sign-in itself works on the
// application's event loop. The wait is bounded and a check can be cancelled; every check()
// ends with exactly one finished() on the GUI thread.

#include "database/serverconfig.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QWidget;

class GuiConnection : public QObject {
    Q_OBJECT

public:
    GuiConnection(bool keepInMemory, QObject* parent = nullptr);
    // Cancels a running check and waits for its job.
    ~GuiConnection() override;

    void setWidgets(QWidget* panel, QLineEdit* login, QLineEdit* password, QLineEdit* address, QLabel* status);
    void setProxy(const proxyconfig& proxy);
    void check();
    bool running() const { return watcher_ != nullptr; }

    // What the latest check derived from the form.
    const std::string& login() const { return login_; }
    const std::string& host() const { return host_; }
    bool useSsl() const { return useSsl_; }
    int port() const { return port_; }
    const std::string& apiPath() const { return apiPath_; }

    // Test knobs: the parts of this widget its tests drive.
    bool schemeAdded() const { return schemeAdded_; }

    // Test knob: how long a check waits for the browser sign-in (default 5 minutes); 0 restores it.
    static void setSignInTimeLimit(int milliseconds);

public slots:
    // Ends a running check's wait for the sign-in; it then ends as interrupted.
    void cancel();

signals:
    void finished(bool success);

private slots:
    void hasFinished();

private:
    void runCheck();
    bool probe();
    void signIn();
    void storeSettings(const serverconfig& record, const std::string& accountId);
    void markError(QWidget* widget, bool error);
    void colourStatus(bool red);
    void repolish(QWidget* widget);
    void setFieldsEnabled(bool enabled);

    std::string login_;
    std::string host_;
    bool useSsl_ = false;
    int port_ = 0;
    std::string apiPath_;
    bool schemeAdded_ = false;
    proxyconfig proxy_;
    QFutureWatcher<void>* watcher_ = nullptr;
    QFuture<void> future_;
    std::string resultText_;
    bool connected_ = false;
    const bool keepInMemory_;
    std::atomic<bool> cancelled_{false};
    std::string credentialsError_;
    std::string redirectionError_;
    std::string connectionError_;
    std::string paymentError_;
    std::string saveError_;
    QPointer<QWidget> panel_;
    QPointer<QLineEdit> loginField_;
    QPointer<QLineEdit> passwordField_;
    QPointer<QLineEdit> addressField_;
    QPointer<QLabel> status_;
};
