/*
 * Shows the two folders of a sync task and keeps them in plain members next to the read-only
 * edits, so entry() never reads back what the edits display. Both constructors share setupUi; the
 * one for a new task then wires the two folder buttons to their choosers. A choice is written to
 * edit, tooltip and member together, and the matching "chosen" signal follows only after that. A
 * cancelled or refused choice leaves the earlier one standing.
 */
#include "gui/settings/taskwidget.h"

#include "api/apimanager.h"
#include "app/program_modes.h"
#include "core/logger.h"
#include "core/seam.h"
#include "filesystem/name_filters.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/settings/legacy_settings_resources.h"
#include "gui/settings/remote_folder_chooser.h"
#include "gui/settings/tasklist.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>
#include <QStyle>

// The members are filled from the entry before setupUi, and the edits then take their text from
// them. The folder buttons are not connected, so the stored values cannot change through this row.
TaskWidget::TaskWidget(const TaskListEntry& entry, TaskItem* item, QWidget* parent)
    : QWidget(parent),
      item_(item),
      saved_(true),
      local_folder_(entry.local_folder),
      task_id_(entry.task_id),
      remote_folder_name_(entry.remote_folder_name),
      remote_folder_id_(entry.remote_folder_id) {
    setupUi();
    const QString local = QString::fromStdString(local_folder_);
    const QString remote = QString::fromStdString(remote_folder_name_);
    leLocalFolder->setText(local);
    leLocalFolder->setToolTip(local);
    leRemoteFolder->setText(remote);
    leRemoteFolder->setToolTip(remote);
    // A saved task cannot be changed, only removed.
    bLocalFolder->hide();
    bRemoteFolder->hide();
}

// Folders and ids keep their empty or zero defaults until the user picks something, and saved_
// stays false, which tells the list not to report this row as a removed task.
TaskWidget::TaskWidget(TaskItem* item, bool hideDelete, QWidget* parent) : QWidget(parent), item_(item) {
    setupUi();
    connect(bLocalFolder, &TessalyButton::clicked, this, &TaskWidget::bChooseLocalDir);
    connect(bRemoteFolder, &TessalyButton::clicked, this, &TaskWidget::bChooseRemoteDir);
    bLocalFolder->setToolTip(gui_text("TL_GUI_TOOLTIP_CHOOSE_LOCAL_FOLDER"));
    bRemoteFolder->setToolTip(gui_text("TL_GUI_TOOLTIP_CHOOSE_REMOTE_FOLDER"));
    if (hideDelete) bDelete->hide();
}

void TaskWidget::setupUi() {
    register_legacy_settings_resources();
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TaskWidget"));
    resize(280, 122);
    setWindowTitle(QCoreApplication::translate("TaskWidget", "TaskWidget"));
    const QFont& font = AppFonts::instance()->semilight10();

    lSync = new QLabel(this);
    lSync->setObjectName(QStringLiteral("lSync"));
    lSync->setGeometry(3, 49, 15, 13);
    lSync->setPixmap(QPixmap(QStringLiteral(":/syncpic.png")));
    lSync->setScaledContents(true);

    const auto label = [this, &font](const char* name, const QRect& geometry) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        l->setFont(font);
        l->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    const auto edit = [this, &font](const char* name, const QRect& geometry) {
        auto* e = new TessalyLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(geometry);
        e->setFont(font);
        // The edits are disabled so that the user cannot type a path: the members are changed by
        // the choosers alone, and typed text would never reach them.
        e->setEnabled(false);
        return e;
    };
    lLocalFolder = label("lLocalFolder", QRect(20, 3, 221, 20));
    leLocalFolder = edit("leLocalFolder", QRect(20, 24, 221, 20));
    leRemoteFolder = edit("leRemoteFolder", QRect(20, 68, 221, 20));
    lRemoteFolder = label("lRemoteFolder", QRect(20, 46, 221, 21));
    // The raise calls settle the stacking, the last one raised lying on top. The buttons are
    // created later and so lie above all of these.
    lLocalFolder->raise();
    lRemoteFolder->raise();
    lSync->raise();
    leLocalFolder->raise();
    leRemoteFolder->raise();

    const auto button = [this](const char* name, const QPoint& at) {
        auto* b = new TessalyButton(this, QString::fromLatin1(name), QString(), QSize(20, 20), QSize(20, 20), false, 0);
        b->move(at);
        return b;
    };
    bLocalFolder = button("bLocalFolder", QPoint(241, 24));
    bRemoteFolder = button("bRemoteFolder", QPoint(241, 68));
    bDelete = button("bDelete", QPoint(220, 46));

    const QString local_text = gui_text("TL_GUI_TASK_LOCALFOLDER");
    const QString remote_text = gui_text("TL_GUI_TASK_REMOTEFOLDER");
    // The fitting runs after the base font is set by the lambdas above, since a later setFont
    // would undo it.
    QtMiscMethods::fitFontToWidth(local_text, lLocalFolder, 5);
    QtMiscMethods::fitFontToHeight(local_text, lLocalFolder, 0);
    lLocalFolder->setText(local_text);
    QtMiscMethods::fitFontToWidth(remote_text, lRemoteFolder, 5);
    QtMiscMethods::fitFontToHeight(remote_text, lRemoteFolder, 0);
    lRemoteFolder->setText(remote_text);
    // The edits have no text yet, so the label texts serve as samples for the height.
    QtMiscMethods::fitFontToHeight(local_text, leLocalFolder, 0);
    QtMiscMethods::fitFontToHeight(remote_text, leRemoteFolder, 0);
    QtMiscMethods::equaliseFonts({lLocalFolder, lRemoteFolder});
    QtMiscMethods::equaliseFonts({leLocalFolder, leRemoteFolder});

    bDelete->setToolTip(gui_text("TL_GUI_TOOLTIP_DELETE_TASK"));
    connect(bDelete, &TessalyButton::clicked, this, &TaskWidget::bDeleteTask);
}

TaskListEntry TaskWidget::entry() const {
    TaskListEntry e;
    e.local_folder = local_folder_;
    e.task_id = task_id_;
    e.remote_folder_name = remote_folder_name_;
    e.remote_folder_id = remote_folder_id_;
    return e;
}

// Unpolishing and polishing makes the style look at each widget again, so that style sheet rules
// depending on the enabled state take effect on the folder controls. The delete button is disabled
// with the row but is not restyled here.
void TaskWidget::setEditable(bool editable) {
    setEnabled(editable);
    for (QWidget* widget : std::initializer_list<QWidget*>{bLocalFolder, bRemoteFolder, leLocalFolder, leRemoteFolder}) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

void TaskWidget::bDeleteTask() { emit sendDeleteRequest(static_cast<uint>(item_ ? item_->id() : 0)); }

// Takes a translation key, not a text. Without a registered message box provider the translated
// message goes to the log as an error, so a refusal still leaves a trace.
void TaskWidget::showError(const char* key) {
    message_box_request box;
    box.title = gui_text("TL_GUI_ERROR_TITLE");
    box.text = gui_text(key);
    box.no_cancel = true;
    box.minimum_width = 0;
    box.maximum_width = 500;
    if (const auto boxes = seam<message_boxes>::get())
        boxes->run(box);
    else
        logger::instance()->log(translations::instance()->tr(key), loglevel::error);
}

// The "clicked" signal goes out before the dialog opens, whatever comes of it; the "chosen" signal
// needs a folder that passed both checks. The dialog starts at the first desktop location, or with
// an empty path if the platform reports none.
void TaskWidget::bChooseLocalDir() {
    emit localDirectoryClicked();
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    const QString chosen = QtMiscMethods::getExistingDirectory(nullptr, gui_text("TL_GUI_CHOOSE_LOCAL_FOLDER_TITLE"),
                                                               desktops.isEmpty() ? QString() : desktops.first());
    if (chosen.isEmpty()) return;
    const std::string path = chosen.toStdString();
    // A network folder is accepted only in super user mode. The next check has no such exception
    // and applies in every mode.
    if (is_network_folder(path) && !program_modes::super_user_mode()) {
        showError("TL_GUI_INVALID_FOLDER_NETWORK");
        return;
    }
    if (is_ignored_path_remote(path)) {
        showError("TL_GUI_INVALID_FOLDER");
        return;
    }
    leLocalFolder->setText(chosen);
    leLocalFolder->setToolTip(chosen);
    local_folder_ = path;
    emit localDirectoryChosen();
}

void TaskWidget::bChooseRemoteDir() {
    emit remoteDirectoryClicked();
    // A second click while the chooser is open only emits the signal above and opens nothing more.
    if (remote_chooser_open_) return;
    const auto chooser = seam<remote_folder_chooser>::get();
    if (!chooser) {
        logger::instance()->log("[GUI] Choix du dossier distant non disponible", loglevel::warn);
        return;
    }
    // The row may be deleted while the chooser is open, for instance by a queued delete request.
    // The guarded pointer then turns null, and no member may be touched after that, not even the
    // open flag.
    QPointer<TaskWidget> alive(this);
    const apifunctions api = apimanager::instance()->get_api();
    remote_chooser_open_ = true;
    const std::optional<remote_folder_choice> choice = chooser->choose(this, api);
    if (!alive) return;
    // The flag is cleared before the test for a cancelled choice; the other way round, one cancel
    // would keep the button from ever opening the chooser again.
    remote_chooser_open_ = false;
    if (!choice) return;
    const QString path = QString::fromStdString(choice->path);
    leRemoteFolder->setText(path);
    leRemoteFolder->setToolTip(path);
    // The id and the path come from the same choice and must be set together, as entry() hands
    // both on.
    remote_folder_id_ = choice->folder_id;
    remote_folder_name_ = choice->path;
    emit remoteDirectoryChosen();
}

// A QWidget subclass with its own meta-object does not get its style sheet background painted by
// Qt, so the row does it in its paint event.
void TaskWidget::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
