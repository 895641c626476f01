#pragma once

// The first tab of the older settings window: six on/off settings, the offer to update the
// Explorer helpers, and the button that sends the application's logs as an error report.

#include "gui/settings/settings_records.h"
#include "gui/settings/tessalytabmenu.h"

#include <QFuture>
#include <QFutureWatcher>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class TessalyButton;
struct serverconfig;

class GeneralTabSettings : public TessalyTabMenuContainer {
    Q_OBJECT

public:
    explicit GeneralTabSettings(QWidget* parent);
    ~GeneralTabSettings() override;

    GeneralTabValues getSettings() const;
    // Makes the autostart entry agree with the stored value, then sets the six boxes.
    void loadSettings(const serverconfig& settings);

    // What the export runs on its worker thread; tests replace it.
    using report_export = std::function<void()>;

    // Test knobs: the parts of this widget its tests and screenshots drive.
    void setReportExport(report_export job) { export_job_ = std::move(job); }
    bool exportRunning() const { return watcher_ != nullptr; }
    QCheckBox* startupLaunchBox() const { return cbStartupLaunch; }
    QCheckBox* helperBox() const { return cbHelper; }
    QCheckBox* transfersNotificationsBox() const { return cbActivateTransfersNotifications; }
    QCheckBox* autoLockBox() const { return cbAutoLock; }
    QCheckBox* configLockBox() const { return cb_config_lock; }
    TessalyButton* exportButton() const { return bExportLog; }
    QPushButton* updateButton() const { return update_button_; }

public slots:
    void refresh() override {}

signals:
    void updateDllButtonClicked();

private slots:
    void bExportLogClicked();
    void logExportFinished();
    void updateDllSlot();

private:
    QCheckBox* cbStartupLaunch;
    QCheckBox* cbActivateTransfersNotifications;
    QCheckBox* cbAcceptReports;
    QCheckBox* cbHelper;
    QCheckBox* cbAutoLock;
    QCheckBox* cb_config_lock;
    QLabel* update_notice_;
    TessalyButton* bExportLog;
    QPushButton* update_button_;
    QFutureWatcher<void>* watcher_ = nullptr;
    QFuture<void> export_future_;
    report_export export_job_;
};
