#pragma once

// The account panel of the older settings window's user tab: the platform address and the
// user name, and three actions: reset the configuration (the next start runs the first-run
// setup), repair the synchronisation (each task's first synchronisation is chosen again and
// the client restarts) and quit the client.

#include "database/serverconfig.h"

#include <QWidget>

#include <string>

class QLabel;
class QPushButton;
class TessalyButton;

class UserInfosPanel : public QWidget {
    Q_OBJECT

public:
    explicit UserInfosPanel(QWidget* parent);

    void setInfos(const serverconfig& settings);

    // Test knobs: the parts of this widget its tests drive.
    TessalyButton* resetButton() const { return bResetConfig; }
    QPushButton* repairButton() const { return repair_button_; }
    TessalyButton* quitButton() const { return bQuitTessaly; }
    QLabel* infosLabel() const { return lUserInfosText; }

private slots:
    void resetConfigButtonClicked();
    void repairConfigButtonClicked();
    void quitTessalyButtonClicked();

private:
    void showInfos(const QString& host, const QString& user, int margin);
    // The sync direction dialog in repair mode: 0 not to repair the task, 1 to 5 a direction.
    int askRepair(const std::string& task_path);
    static bool confirm(const char* text_key);

    TessalyButton* bResetConfig;
    QPushButton* repair_button_;
    TessalyButton* bQuitTessaly;
    QLabel* lUserInfosText;
};
