#pragma once

// The General page of the settings dialog: six on/off settings, the level of the log and the
// error report button. The page edits a copy of its own and hands its values to the dialog's
// working copy, and the start-up choice to the autostart entry, when it closes. Asking to lock the configuration
// needs an administrator's credentials, as unlocking does.

#include "database/serverconfig.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/widgetcontroller.h"

class QCheckBox;
class QComboBox;
class QPushButton;

class GeneralSettingWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit GeneralSettingWidget(QWidget* parent);

signals:
    void startupEnabled(bool enabled);
    void notificationsEnabled(bool enabled);
    void officeLockEnabled(bool enabled);
    void helpersEnabled(bool enabled);
    void errorReportsEnabled(bool enabled);
    void configLockEnabled(bool enabled);
    void logLevelChosen(int level);
    void errorReportButtonClicked();

public slots:
    void enableStartup(bool enabled);
    void enableNotifications(bool enabled);
    void enableOfficeLock(bool enabled);
    void enableHelpers(bool enabled);
    void enableErrorReports(bool enabled);
    void enableConfigLock(bool enabled);
    void enableReportButton(bool enabled);
    // One of the levels 0 (everything) to 6 (nothing).
    void showLogLevel(int level);

private:
    QCheckBox* add_box(const char* name, const char* key);

    QCheckBox* startup_ = nullptr;
    QCheckBox* notifications_ = nullptr;
    QCheckBox* office_lock_ = nullptr;
    QCheckBox* helpers_ = nullptr;
    QCheckBox* error_reports_ = nullptr;
    QCheckBox* config_lock_ = nullptr;
    QComboBox* log_level_ = nullptr;
    QPushButton* report_ = nullptr;
};

class GeneralSettingController : public WidgetController {
    Q_OBJECT

public:
    GeneralSettingController(serverconfig* working, QWidget* parent);
    GeneralSettingWidget* page() const { return page_; }
    // The start-up box shows whether the entry is on disk, whatever the stored flag says.
    void showAutostartOnDisk();

signals:
    void startupEnabled(bool enabled);
    void notificationsEnabled(bool enabled);
    void officeLockEnabled(bool enabled);
    void helpersEnabled(bool enabled);
    void errorReportsEnabled(bool enabled);
    void configLockEnabled(bool enabled);
    void logLevelShown(int level);
    void reportButtonEnabled(bool enabled);

public slots:
    // The autostart entry is written (or removed) at once, not when the dialog closes.
    void enableStartup(bool enabled);
    void enableNotifications(bool enabled) { own_.transfersNotifications = enabled; }
    void enableOfficeLock(bool enabled) { own_.autoLock = enabled; }
    void enableHelpers(bool enabled) { own_.helper = enabled; }
    void enableErrorReports(bool enabled) { own_.acceptReports = enabled; }
    void enableConfigLock(bool enabled);
    void chooseLogLevel(int level) { own_.loggingLevel = level; }
    void sendErrorReport();
    void enableReportButton();
    void saveChanges();

private:
    GeneralSettingWidget* page_;
    serverconfig* working_;
    serverconfig own_;
};
