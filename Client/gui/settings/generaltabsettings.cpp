/*
 * Shows six on/off settings as check boxes placed by fixed coordinates, and runs the log export on
 * a worker thread. loadSettings fills the boxes from a stored record and getSettings reads them
 * back into a value record; no click on a box is saved here. An export goes from bExportLogClicked
 * to a pool thread and back to logExportFinished, and watcher_ is non-null for just that time,
 * which is what blocks a second run. The update button's click is only passed on as a signal.
 */
#include "gui/settings/generaltabsettings.h"

#include "app/report_export.h"
#include "core/registry_utils.h"
#include "database/serverconfig.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The box comes back without text: set_fitted_text adds it once geometry and font are in place.
// TabFocus lets the keyboard reach the box, while a mouse click toggles it without taking the
// focus.
QCheckBox* make_box(QWidget* parent, const char* name, int y, const QFont& font) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(11, y, 261, 30);
    box->setFont(font);
    box->setFocusPolicy(Qt::TabFocus);
    return box;
}

void set_fitted_text(QCheckBox* box, const char* key, int margin) {
    const QString text = gui_text(key);
    QtMiscMethods::fitFontToWidth(text, box, margin);
    box->setText(text);
}

}  // namespace

// The default export job captures nothing, so it can run on another thread and outlive the tab.
// The widget pointers have no initial values and are set in the body, which is why the slots are
// connected last.
GeneralTabSettings::GeneralTabSettings(QWidget* parent)
    : TessalyTabMenuContainer(parent), export_job_([] { export_report(1, std::string(), std::string()); }) {
    setObjectName(QStringLiteral("GeneralTabSettings"));
    resize(280, 325);
    setWindowTitle(QCoreApplication::translate("GeneralTabSettings", "GeneralTabSettings"));
    const QFont font = AppFonts::instance()->semilight10();

    // No layout places these rows: y grows by the box height of 30, from 5 up to 125 for cbHelper.
    // A row added in between means moving everything below it by hand.
    cbStartupLaunch = make_box(this, "cbStartupLaunch", 5, font);
    cbActivateTransfersNotifications = make_box(this, "cbActivateTransfersNotifications", 35, font);
    cbAutoLock = make_box(this, "cbAutoLock", 65, font);
    cbAutoLock->setToolTip(gui_text("TL_GUI_AUTO_LOCK_TOOLTIP"));
    cbAcceptReports = make_box(this, "cbAcceptReports", 95, font);
    cbHelper = make_box(this, "cbHelper", 125, font);
    cbHelper->setToolTip(gui_text("TL_GUI_HELPER_TOOLTIP"));

    update_notice_ = new QLabel(this);
    update_notice_->setGeometry(11, 145, 261, 20);
    update_notice_->setText(gui_text("TL_GUI_UPDATE_HELPER_LABEL"));
    update_notice_->setStyleSheet(QStringLiteral("QLabel{color: #8CC857; border: none;}"));
    update_notice_->setFont(font);

    update_button_ = new QPushButton(this);
    update_button_->setGeometry(11, 165, 261, 20);
    update_button_->setText(gui_text("TL_GUI_UPDATE_HELPER_BUTTON2"));
    update_button_->setToolTip(gui_text("TL_GUI_UPDATE_HELPER_BUTTON_TOOLTIP"));
    update_button_->setStyleSheet(QStringLiteral(
        "QPushButton{color: #8CC857; border: none; text-decoration: underline; text-align: left;} "
        "QPushButton:pressed{ border: none; } QPushButton:focus:pressed{ border:none; }"));
    update_button_->setFont(font);

    cb_config_lock = make_box(this, "cb_config_lock", 195, font);

    set_fitted_text(cbStartupLaunch, "TL_GUI_LAUNCH_AT_STARTUP", 15);
    set_fitted_text(cbActivateTransfersNotifications, "TL_GUI_ACTIVATE_TRANSFERS_NOTIFICATIONS", 5);
    set_fitted_text(cbAcceptReports, "TL_GUI_ACCEPT_REPORTS", 5);
    set_fitted_text(cbHelper, "TL_GUI_USE_HELPER", 5);
    set_fitted_text(cbAutoLock, "TL_GUI_AUTO_LOCK", 5);
    set_fitted_text(cb_config_lock, "TL_GUI_LOCK_CONFIG", 5);

    bExportLog = new TessalyButton(this, QStringLiteral("bExportLog"), QStringLiteral(":/upload-arrow.png"), QSize(0, 0),
                                   QSize(260, 15), false, 0);
    bExportLog->setText(gui_text("TL_GUI_SEND_LOG_BUTTON"), true);
    // The size has to be settled here, because the row below takes its height from the button.
    QtMiscMethods::fixSize(bExportLog);

    auto* container = new QWidget(this);
    // width() is the 280 set by resize above, and it is read once, so the row does not follow a
    // later resize. With the right margin of 5 the button ends at x = 275.
    container->setGeometry(0, 295, width(), bExportLog->height());
    auto* row = new QHBoxLayout(container);
    row->addWidget(bExportLog, 0, Qt::AlignRight);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    container->setContentsMargins(0, 0, 5, 0);

    // Comes after the fitting, since each fit may leave its box with a different font.
    // cb_config_lock is not in this list and keeps the font from its own fit.
    QtMiscMethods::equaliseFonts(
        {cbStartupLaunch, cbActivateTransfersNotifications, cbAutoLock, cbAcceptReports, cbHelper});
    // setStyle does not take ownership, so the boxes can share one style object and none of them
    // deletes it.
    for (QCheckBox* box :
         {cbStartupLaunch, cbActivateTransfersNotifications, cbAcceptReports, cbHelper, cbAutoLock, cb_config_lock})
        box->setStyle(sharedFakeStyle());

    connect(bExportLog, &TessalyButton::clicked, this, &GeneralTabSettings::bExportLogClicked);
    connect(update_button_, &QPushButton::clicked, this, &GeneralTabSettings::updateDllSlot);
}

// Deleting the watcher neither cancels the export nor waits for it: the job runs on to its end on
// the pool thread. With no export running the pointer is null and the delete does nothing.
GeneralTabSettings::~GeneralTabSettings() {
    // The job holds nothing of the tab; only the watcher's report would arrive too late.
    delete watcher_;
}

// Reads the live widgets, so it belongs on the GUI thread; the returned record is a plain snapshot
// that later clicks do not change.
GeneralTabValues GeneralTabSettings::getSettings() const {
    GeneralTabValues values;
    values.startup_launch = cbStartupLaunch->isChecked();
    values.transfers_notifications = cbActivateTransfersNotifications->isChecked();
    values.accept_reports = cbAcceptReports->isChecked();
    values.shell_helper = cbHelper->isChecked();
    values.auto_lock = cbAutoLock->isChecked();
    values.config_locked = cb_config_lock->isChecked();
    return values;
}

void GeneralTabSettings::loadSettings(const serverconfig& settings) {
    // The entry is touched only on a mismatch: stored true with no entry calls
    // set_autostart(true), stored false with an entry present calls set_autostart(false). The box
    // below then shows the stored value.
    if (settings.startupLaunch != is_autostart_enabled()) set_autostart(settings.startupLaunch);
    cbStartupLaunch->setChecked(settings.startupLaunch);
    cbActivateTransfersNotifications->setChecked(settings.transfersNotifications);
    cbAcceptReports->setChecked(settings.acceptReports);
    cbHelper->setChecked(settings.helper);
    cbAutoLock->setChecked(settings.autoLock);
    cb_config_lock->setChecked(settings.isConfigLocked);
}

void GeneralTabSettings::bExportLogClicked() {
    // The disabled button stops a second click, and this check also stops a call that does not
    // come from the button.
    if (watcher_) return;
    bExportLog->setEnabled(false);
    // The watcher has no parent, so it is freed by hand: in logExportFinished after a run, or in
    // the destructor if the tab goes first.
    watcher_ = new QFutureWatcher<void>();
    connect(watcher_, &QFutureWatcher<void>::finished, this, &GeneralTabSettings::logExportFinished);
    // A copy of the job runs, so a tab closed meanwhile leaves nothing dangling.
    report_export job = export_job_;
    // An empty job would throw when called; skipping it lets the run finish normally, so the
    // button is enabled again.
    export_future_ = QtConcurrent::run([job] {
        if (job) job();
    });
    // Set after the connect, so that even a job that ends at once is still reported to
    // logExportFinished.
    watcher_->setFuture(export_future_);
}

void GeneralTabSettings::logExportFinished() {
    // The watcher is the sender of this call: it goes once the call is over.
    watcher_->deleteLater();
    // Clearing the pointer lets the next click through and keeps the destructor from deleting the
    // watcher a second time.
    watcher_ = nullptr;
    bExportLog->setEnabled(true);
}

void GeneralTabSettings::updateDllSlot() { emit updateDllButtonClicked(); }
