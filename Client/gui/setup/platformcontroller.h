#pragma once

// The setup's sign-in: the typed platform address becomes the scheme, host and port of the
// page's own settings record, the browser sign-in runs against it on the GUI thread's event
// loop, and on success the account is read and the whole record stored before the setup moves
// on. The connect button cancels a sign-in in progress.

#include "api/oauth.h"
#include "database/serverconfig.h"
#include "gui/foundation/widgetcontroller.h"

#include <QPointer>
#include <QString>

class PlatformWidget;

class PlatformController : public WidgetController {
    Q_OBJECT

public:
    explicit PlatformController(QWidget* parent);
    ~PlatformController() override;

    PlatformWidget* form() const;
    const serverconfig& settings() const { return config_; }

    // Test knobs: the parts of this widget its tests drive.
    bool signingIn() const { return !pending_.isNull(); }

signals:
    void connected();
    void connectionFailed();
    void addressValidated(bool valid);
    void errorRaised(QString error);
    void connectionCompleted(int result);

private slots:
    void onConnectionButtonClicked(QString addr);
    void editProxy();
    void handleConnectionResult(OAuth::Result result);
    void showSignInLink(QString url);

private:
    void abandonSignIn();
    void finishConnection();

    serverconfig config_;
    QPointer<OAuth> pending_;
};
