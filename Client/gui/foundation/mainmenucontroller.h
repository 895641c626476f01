#pragma once

// Ties the tray popup's main page to the engine: the user, the state line with its offer to
// connect at once and the names of the errors (refreshed every 500 ms), the pause, and the
// transfers that the broadcaster reports.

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
    // The state line's "Try now": the engine connects at once instead of after its pause.
    void tryConnectionNow();

private:
    QTimer* refresh_ = nullptr;
};

struct server_settings;

// The help entry's page: the knowledge base of the installation's support site; empty when the
// installation names none.
QString help_address(const server_settings& servers);
