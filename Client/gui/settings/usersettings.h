#pragma once

// The User page of the settings dialog: the platform and user name the client works with, and
// two actions behind a confirmation: Reset (back to the first-run setup) and Repair (every task
// synchronises from scratch), both restarting the client. It writes nothing into the settings.

#include "database/serverconfig.h"
#include "gui/foundation/widgetcontroller.h"

#include <QWidget>

class QLineEdit;

class UserSettingWidget : public QWidget {
    Q_OBJECT

public:
    explicit UserSettingWidget(QWidget* parent);
    void showAccount(const QString& platform, const QString& user);

signals:
    void resetButtonClicked();
    void repairButtonClicked();

private:
    QLineEdit* platform_ = nullptr;
    QLineEdit* user_ = nullptr;
};

class UserSettingController : public WidgetController {
    Q_OBJECT

public:
    UserSettingController(const serverconfig* working, QWidget* parent);

public slots:
    void resetConfig();
    void repairConfig();
};
