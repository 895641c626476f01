#pragma once

// Ties the tray popup's main page to the engine: the user, the state line and the names of the
// errors (refreshed every 500 ms), the pause, and the transfers that the broadcaster reports.

#include "gui/foundation/widgetcontroller.h"

class MainMenuWidget;
class QTimer;

class MainMenuController : public WidgetController {
    Q_OBJECT

public:
    explicit MainMenuController(QObject* parent);

    MainMenuWidget* page() const;
    void refreshState();

signals:
    void stateChanged(QString icon, QString text);

public slots:
    void openFolder(QString filePath);
    void openRootFolder();
    void openSettings();
    void togglePause();

private:
    QTimer* refresh_ = nullptr;
};

// The help entry's page: the support site's knowledge base.
QString help_address();
