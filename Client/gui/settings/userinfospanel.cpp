/*
 * Shows the account's address and name and runs three actions, each going ahead only after
 * confirm() returns true. Reset marks the database, deletes the tasks' synchronisation state and
 * quits. Repair asks a direction for the tasks one by one, stores each answer, and restarts
 * through a script if at least one was stored. Quit just leaves the application. The actions share
 * no state in the panel: they read the configuration or the task list afresh on each click.
 */
#include "gui/settings/userinfospanel.h"

#include "app/helper_setup.h"
#include "core/launching.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/restart_scripts.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/windowfocuslistener.h"
#include "gui/settings/legacy_settings_resources.h"
#include "gui/settings/syncdirectiondialog.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// The first synchronisation a repair answer asks for (0: the task is not repaired).
const char* priority_name(int answer) {
    // Merging is stored under the name "none", which is still a repair; only the null of the
    // default branch makes the caller skip the task.
    switch (answer) {
        case SyncDirectionDialog::merge: return "none";
        case SyncDirectionDialog::remote: return "remote";
        case SyncDirectionDialog::local: return "local";
        case SyncDirectionDialog::import_data: return "import";
        case SyncDirectionDialog::export_data: return "export";
        default: return nullptr;
    }
}

void log_gui_error(const std::string& text) { logger::instance()->log(text, loglevel::error, guilogging::error); }

// Right-aligns the buttons in a strip as wide as the parent is at the time of the call, so the
// parent must already have its size. The layout moves the buttons into the container, which then
// owns them.
QWidget* button_row(QWidget* parent, int y, int height, const std::vector<QWidget*>& buttons) {
    auto* container = new QWidget(parent);
    container->setGeometry(0, y, parent->width(), height);
    auto* row = new QHBoxLayout(container);
    for (QWidget* button : buttons) row->addWidget(button, 0, Qt::AlignRight);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    container->setContentsMargins(0, 0, 5, 0);
    return container;
}

}  // namespace

UserInfosPanel::UserInfosPanel(QWidget* parent) : QWidget(parent) {
    register_legacy_settings_resources();
    if (objectName().isEmpty()) setObjectName(QStringLiteral("UserInfosPanel"));
    resize(280, 325);
    setWindowTitle(QCoreApplication::translate("UserInfosPanel", "UserInfosPanel"));
    const QFont& font = AppFonts::instance()->semilight11();

    lUserInfosText = new QLabel(this);
    lUserInfosText->setObjectName(QStringLiteral("lUserInfosText"));
    lUserInfosText->setGeometry(20, 20, 241, 71);
    lUserInfosText->setFont(font);
    lUserInfosText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lUserInfosText->setWordWrap(false);
    // The address and the name come from the platform and the user: never markup.
    lUserInfosText->setTextFormat(Qt::PlainText);

    bResetConfig = new TessalyButton(this, QStringLiteral("bResetConfig"), QStringLiteral(":/change-user-icon.png"),
                                     QSize(0, 0), QSize(200, 25), false, 0);
    bResetConfig->setText(gui_text("TL_GUI_RESET_CONFIG_BUTTON"), true);

    repair_button_ = new QPushButton(this);
    repair_button_->setText(gui_text("TL_GUI_REPAIR_BUTTON"));
    repair_button_->setStyleSheet(QStringLiteral("QPushButton{background-color:#58595b; color:white; font:12px;}"));
    repair_button_->setFixedSize(120, 20);

    bQuitTessaly = new TessalyButton(this, QStringLiteral("bQuitTessaly"), QStringLiteral(":/cross-ico.png"),
                                     QSize(0, 0), QSize(200, 25), false, 0);
    bQuitTessaly->setText(gui_text("TL_GUI_QUIT_BUTTON"), true);
    // Sizes are settled before the rows are built, because the rows take their heights and the
    // lower one its position from the buttons.
    QtMiscMethods::fixSize(bQuitTessaly);
    QtMiscMethods::fixSize(bResetConfig);

    button_row(this, 100, bResetConfig->height(), {bResetConfig, repair_button_});
    // Leaves 15 pixels under the row: a button 25 pixels high in the 325 pixel panel puts it at y
    // = 285.
    button_row(this, height() - bQuitTessaly->height() - 15, bQuitTessaly->height(), {bQuitTessaly});

    // Dashes stand in for the address and the name until setInfos brings the real values.
    showInfos(QStringLiteral("-"), QStringLiteral("-"), 5);

    bResetConfig->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 3, 0, 0, 0, 150));
    bQuitTessaly->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 3, 0, 0, 0, 150));

    connect(bResetConfig, &TessalyButton::clicked, this, &UserInfosPanel::resetConfigButtonClicked);
    connect(repair_button_, &QPushButton::clicked, this, &UserInfosPanel::repairConfigButtonClicked);
    connect(bQuitTessaly, &TessalyButton::clicked, this, &UserInfosPanel::quitTessalyButtonClicked);
}

void UserInfosPanel::showInfos(const QString& host, const QString& user, int margin) {
    const QString first = gui_text("TL_GUI_USERINFOS_HOST") + QLatin1Char('\t') + host;
    const QString second = gui_text("TL_GUI_USERINFOS_IDENT") + QLatin1Char('\t') + user;
    const QFontMetrics metrics(lUserInfosText->font());
    // One font serves both lines, so fitting the wider one fits the other too. The widths are
    // measured in the label's current font, which an earlier call may already have shrunk.
    const QString& wider =
        metrics.horizontalAdvance(first) >= metrics.horizontalAdvance(second) ? first : second;
    // Shrinks only: the font is never enlarged again.
    QtMiscMethods::fitFontToWidth(wider, lUserInfosText, margin);
    lUserInfosText->setText(first + QLatin1Char('\n') + second);
}

void UserInfosPanel::setInfos(const serverconfig& settings) {
    showInfos(QString::fromStdString(settings.apiHost), QString::fromStdString(settings.username), 40);
}

// False means either that the user refused or that no message box was available; callers treat
// both alike and stop.
bool UserInfosPanel::confirm(const char* text_key) {
    message_box_request box;
    box.title = gui_text("TL_GUI_WARNING_TITLE");
    box.text = gui_text(text_key);
    box.no_cancel = false;
    box.minimum_width = 500;
    box.maximum_width = 0;
    const auto boxes = seam<message_boxes>::get();
    if (!boxes) {
        // Without a way to ask, nothing is done on the user's behalf.
        logger::instance()->log("[GUI] Boite de message non disponible: action abandonnee", loglevel::warn);
        return false;
    }
    return boxes->run(box);
}

void UserInfosPanel::resetConfigButtonClicked() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    // The lock is tested before the question, so the user is not asked to confirm something that
    // would then be refused.
    if (config.isConfigLocked) {
        log_gui_error(translations::instance()->tr("TL_GUI_CONFLOCK_CONFIG_LOCKED"));
        return;
    }
    if (!confirm("TL_GUI_RESET_CONFIG_MSG")) return;
    databasemanager* db = databasemanager::instance();
    // The mark is written before anything is deleted: if this fails, the tasks' synchronisation
    // state is still untouched and the client keeps running.
    if (!db->addProperty("disconnectmode", "true")) {
        // Without the mark the next start would keep the tasks: quitting would reset nothing.
        log_gui_error("[GUI] La reinitialisation de la configuration n'a pas pu etre enregistree");
        return;
    }
    // A deletion that fails is logged and the loop goes on, since the mark is already stored and
    // the client quits either way.
    for (const synctask& task : config.tasks)
        if (!db->deleteTaskSync(task.id))
            logger::instance()->log("[GUI] Suppression de l'etat de synchronisation impossible. taid=" +
                                        std::to_string(task.id),
                                    loglevel::error);
    QCoreApplication::quit();
}

// Blocks until the dialog is closed. The focus listener is stopped for that time and started again
// whatever the answer, and the direction is read while the dialog object still exists.
int UserInfosPanel::askRepair(const std::string& task_path) {
    windowfocuslistener::instance()->stop();
    SyncDirectionDialog dialog(task_path, this, true);
    dialog.exec();
    windowfocuslistener::instance()->start();
    return dialog.direction();
}

void UserInfosPanel::repairConfigButtonClicked() {
    log_debug("[INFO] L'utilisateur a clique sur le bouton 'REPARER'.");
    if (!confirm("TL_GUI_REPAIR_CONFIG_MSG")) {
        log_debug("[INFO] L'utilisateur a clique sur le bouton 'ANNULER' de la fenetre de reparation.");
        return;
    }
    log_debug("[INFO] L'utilisateur a clique sur le bouton 'VALIDER' de la fenetre de reparation.");
    bool repaired = false;
    TaskManager* tasks = TaskManager::instance();
    // Each dialog runs its own event loop, so the task list may change between two turns. The size
    // and the list are therefore read again every time and the index is checked against the fresh
    // copy.
    for (int i = 0; i < tasks->getTasks().size(); ++i) {
        const QList<TaskInfo*> current = tasks->getTasks();
        if (i >= current.size() || !current[i]) continue;
        // Copied before the dialog opens, so that the code after it no longer needs the TaskInfo
        // pointer.
        const int task_id = current[i]->task_id;
        const int answer = askRepair(current[i]->local_path);
        const char* name = priority_name(answer);
        if (!name) {
            logger::instance()->log("[INFO] L'utilisateur a clique sur le bouton 'NE PAS REPARER' taid=" +
                                        std::to_string(task_id),
                                    loglevel::debug);
            continue;
        }
        logger::instance()->log("[INFO] L'utilisateur a clique sur le bouton 'VALIDER' taid=" + std::to_string(task_id) +
                                    " reinitDir=" + name,
                                loglevel::debug);
        // An answer of remote, for instance, reaches the database as "remote". One success is
        // enough to call for the restart, and a later failure does not cancel it.
        if (databasemanager::instance()->updateTaskSync(task_id, false, name))
            repaired = true;
        else
            // A restart would not repair this task: say so rather than restart for nothing.
            log_gui_error("[GUI] La reparation de la tache n'a pas pu etre enregistree. taid=" + std::to_string(task_id));
    }
    // With three tasks, one declined, one failing to store and one stored, the client restarts; if
    // all are declined or fail, it keeps running.
    if (!repaired) return;
    // The slot returns to the event loop first and the restart follows a second later. The timer
    // is bound to the application and the lambda captures nothing, so it does not depend on this
    // panel still existing. The script is launched before quit() is called.
    QTimer::singleShot(1000, qApp, [] {
        const std::string script = exe_directory() + restart_script_file_name("reboot", false);
        shell_execute(script, "", false, nullptr, false);
        QCoreApplication::quit();
    });
}

void UserInfosPanel::quitTessalyButtonClicked() {
    log_debug("[DBG] L'utilisateur souhaite quitter l'application Tessaly");
    // Unlike the two other actions, this one writes nothing to the database before quitting.
    if (!confirm("TL_GUI_QUIT_TESSALY_WARNING")) return;
    log_debug("[DBG] L'utilisateur a quitte l'application Tessaly");
    QCoreApplication::quit();
}
