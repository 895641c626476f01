/*
 * Edits the general options on a private copy and writes them into the dialog's configuration when
 * the page reports that it was closed. The widget and the controller are joined by two sets of
 * signals: the controller's set the boxes, the level and the report button, the widget's report
 * what the user clicked. Clicks change own_, and saveChanges carries the fields of this page over
 * to working_. Autostart is the exception, as it is switched at the click itself. The report
 * button starts an export in the background and stays disabled until it ends.
 */
#include "gui/settings/generalsettings.h"

#include "app/report_export.h"
#include "core/registry_utils.h"
#include "gui/foundation/gui_text.h"
#include "gui/settings/configlock.h"
#include "gui/settings/settings_messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

GeneralSettingWidget::GeneralSettingWidget(QWidget* parent) : CustomWidget(parent) {
    if (objectName().isEmpty()) setObjectName("GeneralSettingWidget");
    resize(400, 320);
    setStyleSheet(QString());
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* boxes = new QFrame(this);
    boxes->setObjectName("frame");
    boxes->setFrameShape(QFrame::StyledPanel);
    boxes->setFrameShadow(QFrame::Raised);
    auto* box_layout = new QVBoxLayout(boxes);
    box_layout->setObjectName("verticalLayout_2");
    box_layout->setSpacing(12);
    box_layout->setContentsMargins(25, 24, 20, 24);
    outer->addWidget(boxes, 1);

    // add_box makes each box a child of the page; adding it to box_layout below moves it into the
    // frame that this layout belongs to.
    startup_ = add_box("startupCheck", "GENERAL_SETTINGS_START_UP");
    notifications_ = add_box("notifCheck", "GENERAL_SETTINGS_NOTFICATIONS");
    office_lock_ = add_box("fileLockCheck", "GENERAL_SETTINGS_AUTO_LOCK");
    helpers_ = add_box("toolCheck", "GENERAL_SETTINGS_TOOLS");
    error_reports_ = add_box("errorCheck", "GENERAL_SETTINGS_AUTO_ERROR_REPORT");
    config_lock_ = add_box("configLockCheck", "GENERAL_SETTINGS_CONFIG_LOCK");
    for (QCheckBox* box : {startup_, notifications_, office_lock_, helpers_, error_reports_, config_lock_})
        box_layout->addWidget(box);

    auto* level_row = new QHBoxLayout();
    level_row->setObjectName("logLevelLayout");
    auto* level_label = new QLabel(gui_text("GENERAL_SETTINGS_LOG_LEVEL"), boxes);
    level_label->setObjectName("logLevelLbl");
    level_label->setProperty("class", "Body");
    log_level_ = new QComboBox(boxes);
    log_level_->setObjectName("logLevelCombo");
    log_level_->setProperty("class", "Body");
    // In the order of the levels, 0 to 6.
    for (const char* key : {"GENERAL_SETTINGS_LOG_ALL", "GENERAL_SETTINGS_LOG_DEBUG", "GENERAL_SETTINGS_LOG_INFO",
                            "GENERAL_SETTINGS_LOG_WARNING", "GENERAL_SETTINGS_LOG_ERROR", "GENERAL_SETTINGS_LOG_FATAL",
                            "GENERAL_SETTINGS_LOG_NONE"})
        log_level_->addItem(gui_text(key));
    level_label->setBuddy(log_level_);
    level_row->addWidget(level_label);
    level_row->addWidget(log_level_, 1);
    box_layout->addLayout(level_row);

    auto* buttons = new QFrame(this);
    buttons->setObjectName("frame_2");
    buttons->setFrameShape(QFrame::StyledPanel);
    buttons->setFrameShadow(QFrame::Raised);
    auto* button_layout = new QHBoxLayout(buttons);
    button_layout->setObjectName("horizontalLayout");
    button_layout->setContentsMargins(32, 24, 32, 24);
    report_ = new QPushButton(gui_text("GENERAL_SETTINGS_SEND_REPORT"), buttons);
    report_->setObjectName("reportBtn");
    report_->setMaximumHeight(22);
    report_->setProperty("class", "Button secondary small");
    button_layout->addWidget(report_, 0, Qt::AlignRight);
    outer->addWidget(buttons);

    // clicked and activated come from the user and not from setChecked or setCurrentIndex. The
    // controller can therefore set the page's controls without its own values coming back to it as
    // choices.
    connect(startup_, &QCheckBox::clicked, this, &GeneralSettingWidget::startupEnabled);
    connect(notifications_, &QCheckBox::clicked, this, &GeneralSettingWidget::notificationsEnabled);
    connect(office_lock_, &QCheckBox::clicked, this, &GeneralSettingWidget::officeLockEnabled);
    connect(helpers_, &QCheckBox::clicked, this, &GeneralSettingWidget::helpersEnabled);
    connect(error_reports_, &QCheckBox::clicked, this, &GeneralSettingWidget::errorReportsEnabled);
    connect(config_lock_, &QCheckBox::clicked, this, &GeneralSettingWidget::configLockEnabled);
    // The signal passes the entry's index, which is the level itself, so the entries above must
    // keep their order.
    connect(log_level_, QOverload<int>::of(&QComboBox::activated), this, &GeneralSettingWidget::logLevelChosen);
    connect(report_, &QPushButton::clicked, this, &GeneralSettingWidget::errorReportButtonClicked);
}

QCheckBox* GeneralSettingWidget::add_box(const char* name, const char* key) {
    auto* box = new QCheckBox(gui_text(key), this);
    box->setObjectName(name);
    box->setProperty("class", "Body");
    return box;
}

// For the boxes, enabled means ticked: these setters change the check mark and leave the box
// usable. enableReportButton is different and does switch its button on or off.
void GeneralSettingWidget::enableStartup(bool enabled) { startup_->setChecked(enabled); }
void GeneralSettingWidget::enableNotifications(bool enabled) { notifications_->setChecked(enabled); }
void GeneralSettingWidget::enableOfficeLock(bool enabled) { office_lock_->setChecked(enabled); }
void GeneralSettingWidget::enableHelpers(bool enabled) { helpers_->setChecked(enabled); }
void GeneralSettingWidget::enableErrorReports(bool enabled) { error_reports_->setChecked(enabled); }
void GeneralSettingWidget::enableConfigLock(bool enabled) { config_lock_->setChecked(enabled); }
void GeneralSettingWidget::enableReportButton(bool enabled) { report_->setEnabled(enabled); }
void GeneralSettingWidget::showLogLevel(int level) {
    // A level outside 0 to 6, such as -1 or 7, leaves the shown entry as it is; setCurrentIndex
    // would clear the combo.
    if (level >= 0 && level < log_level_->count()) log_level_->setCurrentIndex(level);
}

// own_ is copied from the configuration as it is now, while working_ keeps the pointer. The
// configuration must therefore live until the last saveChanges.
GeneralSettingController::GeneralSettingController(serverconfig* working, QWidget* parent)
    : WidgetController(new GeneralSettingWidget(parent), nullptr),
      page_(static_cast<GeneralSettingWidget*>(widget())),
      working_(working),
      own_(*working) {
    connect(this, &GeneralSettingController::startupEnabled, page_, &GeneralSettingWidget::enableStartup);
    connect(this, &GeneralSettingController::notificationsEnabled, page_, &GeneralSettingWidget::enableNotifications);
    connect(this, &GeneralSettingController::officeLockEnabled, page_, &GeneralSettingWidget::enableOfficeLock);
    connect(this, &GeneralSettingController::helpersEnabled, page_, &GeneralSettingWidget::enableHelpers);
    connect(this, &GeneralSettingController::errorReportsEnabled, page_, &GeneralSettingWidget::enableErrorReports);
    connect(this, &GeneralSettingController::configLockEnabled, page_, &GeneralSettingWidget::enableConfigLock);
    connect(this, &GeneralSettingController::logLevelShown, page_, &GeneralSettingWidget::showLogLevel);
    connect(this, &GeneralSettingController::reportButtonEnabled, page_, &GeneralSettingWidget::enableReportButton);

    connect(page_, &GeneralSettingWidget::startupEnabled, this, &GeneralSettingController::enableStartup);
    connect(page_, &GeneralSettingWidget::notificationsEnabled, this, &GeneralSettingController::enableNotifications);
    connect(page_, &GeneralSettingWidget::officeLockEnabled, this, &GeneralSettingController::enableOfficeLock);
    connect(page_, &GeneralSettingWidget::helpersEnabled, this, &GeneralSettingController::enableHelpers);
    connect(page_, &GeneralSettingWidget::errorReportsEnabled, this, &GeneralSettingController::enableErrorReports);
    connect(page_, &GeneralSettingWidget::configLockEnabled, this, &GeneralSettingController::enableConfigLock);
    connect(page_, &GeneralSettingWidget::logLevelChosen, this, &GeneralSettingController::chooseLogLevel);
    connect(page_, &GeneralSettingWidget::errorReportButtonClicked, this, &GeneralSettingController::sendErrorReport);
    // The one connection here that leads to working_ being written; until the page emits closed,
    // changes stay in own_.
    connect(page_, &CustomWidget::closed, this, &GeneralSettingController::saveChanges);

    // These signals bring the starting values to the page, so they have to follow the connections
    // above; emitted earlier, they would reach nobody.
    emit startupEnabled(own_.startupLaunch);
    emit notificationsEnabled(own_.transfersNotifications);
    emit officeLockEnabled(own_.autoLock);
    emit errorReportsEnabled(own_.acceptReports);
    emit helpersEnabled(own_.helper);
    emit configLockEnabled(own_.isConfigLocked);
    emit logLevelShown(own_.loggingLevel);
    // An export may still be running from before this page was built, in which case the button
    // starts out disabled.
    emit reportButtonEnabled(!report_export_running());
}

// Replaces the configured autostart value by the one actually in force. own_ is changed along with
// the box, because saveChanges applies own_ and would otherwise bring the old value back.
void GeneralSettingController::showAutostartOnDisk() {
    own_.startupLaunch = is_autostart_enabled();
    emit startupEnabled(own_.startupLaunch);
}

void GeneralSettingController::enableStartup(bool enabled) {
    own_.startupLaunch = enabled;
    // Takes effect at once, before the page is closed; the configuration itself learns of it in
    // saveChanges.
    set_autostart(enabled);
}

// The check is made when neither the configuration nor this page's copy is locked. If the
// configuration is locked and the user clears the box and ticks it again, own_ is false but
// working_ is still true, so the second tick passes without a check.
void GeneralSettingController::enableConfigLock(bool enabled) {
    // Locking a configuration that is not locked yet takes an administrator, like unlocking:
    // otherwise anyone could lock the settings away from everyone but the administrators.
    if (enabled && !working_->isConfigLocked && !own_.isConfigLocked &&
        !ConfigLock::checkConfigLock(*working_, true)) {
        // The click has already ticked the box, so it is cleared again while own_ stays unlocked.
        emit configLockEnabled(false);
        return;
    }
    own_.isConfigLocked = enabled;
}

void GeneralSettingController::sendErrorReport() {
    // Covers an export that was started elsewhere after the button was enabled.
    if (report_export_running()) return;
    // The watcher has no parent and deletes itself once the job has finished. If the controller
    // goes first, Qt drops its connection and the export still runs to its end, since the job
    // captures nothing.
    auto* watcher = new QFutureWatcher<void>();
    emit reportButtonEnabled(false);
    // finished comes after success and failure alike, so the button is usable again in both cases.
    // The connections are made before setFuture, so a quick job cannot end unnoticed.
    connect(watcher, &QFutureWatcher<void>::finished, this, &GeneralSettingController::enableReportButton);
    connect(watcher, &QFutureWatcher<void>::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(QtConcurrent::run([] {
        if (export_report(1, std::string(), std::string()))
            settings_notify(gui_text("REPORT_SUCCESS_MSG_TITLE"), gui_text("REPORT_SUCCESS_MSG"));
        else
            settings_alert(gui_text("REPORT_FAILURE_MSG"));
    }));
}

void GeneralSettingController::enableReportButton() { emit reportButtonEnabled(true); }

void GeneralSettingController::saveChanges() {
    // Applied even when the user did not touch the box, so autostart matches own_ after each save.
    set_autostart(own_.startupLaunch);
    // Just the fields edited on this page are copied. Assigning the whole of own_ would set the
    // others, the tasks among them, back to what they were when the page was built.
    working_->startupLaunch = own_.startupLaunch;
    working_->transfersNotifications = own_.transfersNotifications;
    working_->autoLock = own_.autoLock;
    working_->acceptReports = own_.acceptReports;
    working_->helper = own_.helper;
    working_->isConfigLocked = own_.isConfigLocked;
    working_->loggingLevel = own_.loggingLevel;
}
