/*
 * Drives a share dialog through queued signals: open creates the controller, starting leads to
 * openDialog, and loading then looks up the initial paths and fills the widget. The node lists,
 * path maps and sets of shown ids are keyed by the same platform ids and have to change together.
 * Creating, sending and deleting a share are direct calls on the controller's thread, whereas user
 * searches run on the worker's thread and come back as a queued signal. The controller has no
 * parent; connections made in openDialog tie its life to the dialog's.
 */
#include "gui/sharing/sharelinkemailcontroller.h"

#include "api/accountinfos.h"
#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/publicconfig.h"
#include "api/translate_qstring.h"
#include "core/logger.h"
#include "core/random_data.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/name_filters.h"
#include "gui/foundation/stylesheetdialog.h"
#include "gui/sharing/link_tasks.h"
#include "gui/sharing/sharelinkemailwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QIcon>
#include <QLayout>
#include <QThread>

#include <algorithm>
#include <iostream>

namespace {

const QColor success_colour(QStringLiteral("#DFF2BF"));
const QColor failure_colour(QStringLiteral("#FFBABA"));

constexpr int expiry_days = 30;
constexpr std::uint8_t edit_right = 8;

// usersInfoFetched crosses threads in a queued connection, and Qt can only store its argument if
// the type is registered. The static local makes this happen once, however many controllers are
// created.
void register_types() {
    static const bool registered = [] {
        qRegisterMetaType<QMap<int, QVariantMap>>("QMap<int,QVariantMap>");
        return true;
    }();
    (void)registered;
}

}  // namespace


// starting is connected as queued, so this returns before the dialog exists. The pointer is not
// kept, as the controller deletes itself through the connections set up in openDialog.
void ShareLinkEmailController::open(const QStringList& localPaths) {
    auto* controller = new ShareLinkEmailController(localPaths);
    emit controller->starting();
}

ShareLinkEmailController::ShareLinkEmailController(const QStringList& localPaths)
    : QObject(nullptr), initialPaths_(localPaths) {
    register_types();
    link_.expiration_date = QDateTime::currentDateTime().addDays(expiry_days);
    link_.flags = 4;
    workerThread_ = new QThread(this);
    worker_ = new UsersInfoWorker();
    // The caller may be on another thread, and a queued slot runs on the thread its receiver lives
    // in. The move takes the child workerThread_ along; it works because the controller has no
    // parent.
    moveToThread(QCoreApplication::instance()->thread());
    connect(this, &ShareLinkEmailController::starting, this, &ShareLinkEmailController::openDialog,
            Qt::QueuedConnection);
    // The objects are looked up on the GUI thread once the dialog shows: the platform's answers
    // then never hold the caller (the command server) waiting.
    connect(this, &ShareLinkEmailController::loading, this, [this] {
        addInitialPaths();
        refreshItems();
    }, Qt::QueuedConnection);
    // The worker was created without a parent because Qt does not move an object that has one.
    // Being the context of the search lambda below, it makes that lambda run on the search thread.
    worker_->moveToThread(workerThread_);
    connect(workerThread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(this, &ShareLinkEmailController::usersInfosRequested, worker_, [worker = worker_](QString query) {
        // An exception must not escape from a slot into the event loop. After a failed search
        // nothing is emitted, so the widget gets no update.
        try {
            apifunctions api = apimanager::instance()->get_api();
            const QMap<qint64, QVariantMap> found = api.search_contacts(query.toStdString());
            // The keys only order the users; they are numbered again so that none is cut short.
            QMap<int, QVariantMap> ordered;
            int index = 0;
            // Keys 7 and 5000000000 become 0 and 1; the second would not fit into an int.
            for (auto it = found.cbegin(); it != found.cend(); ++it) ordered.insert(index++, it.value());
            emit worker->usersInfoFetched(ordered);
        } catch (const std::exception& error) {
            std::cerr << "Error fetching users: " << error.what() << std::endl;
        }
    });
    connect(worker_, &UsersInfoWorker::usersInfoFetched, this, &ShareLinkEmailController::handleUsersInfoFetched,
            Qt::QueuedConnection);
    workerThread_->start(QThread::InheritPriority);
}

ShareLinkEmailWidget* ShareLinkEmailController::widget() const { return widget_; }

ShareLinkEmailController::~ShareLinkEmailController() {
    // A search in progress ends first; the thread's end then deletes the worker.
    workerThread_->quit();
    // The QThread is a child of this object, and destroying one that still runs aborts the
    // program. The wait therefore lasts as long as the search in progress.
    workerThread_->wait();
}

// The list is emptied before the loop because openDialog emits loading each time it runs: a second
// round finds no paths left. A path that is neither a file nor a folder is skipped.
void ShareLinkEmailController::addInitialPaths() {
    const QStringList paths = initialPaths_;
    initialPaths_.clear();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile())
            addFile(path);
        else if (info.isDir())
            addFolder(path);
    }
}

// Adds a file only if it belongs to a task, is not ignored, is held by the local tree and is not
// chosen already. The lists change only after the last platform call, so an exception from a
// lookup leaves them as they were.
void ShareLinkEmailController::addFile(const QString& localPath) {
    try {
        const std::string path = localPath.toStdString();
        const int task_id = link_task_of(path);
        if (task_id == 0) return;
        folder_tree_registry* registry = folder_tree_registry::instance();
        if (is_ignored_path_local(path, registry->root_path(task_id), true)) return;
        std::unique_ptr<FileInfo> node = registry->file_by_path(task_id, path, local_tree_index);
        if (!node) return;
        // Files are compared by id rather than by path, so picking the same file twice keeps one
        // node.
        const auto same = [&node](const std::unique_ptr<FileInfo>& known) { return known->id == node->id; };
        if (std::any_of(fileNodes_.begin(), fileNodes_.end(), same)) return;
        apifunctions api = apimanager::instance()->get_api();
        // For a file the right is asked of its parent folder; addFolder asks it of the folder
        // itself.
        node->can_edit = api.has_right(node->parent_id, edit_right);
        // The path is stored before the move, which leaves node empty.
        filePaths_[qulonglong(node->id)] = localPath;
        fileNodes_.push_back(std::move(node));
    } catch (const std::exception&) {
        // The file is left out, as one the trees do not hold.
    }
}

void ShareLinkEmailController::addFolder(const QString& localPath) {
    try {
        const std::string path = localPath.toStdString();
        const int task_id = link_task_of(path);
        if (task_id == 0) return;
        folder_tree_registry* registry = folder_tree_registry::instance();
        // The folder is looked up twice: the id goes into folderIds_, the list sent to the
        // platform, and the node serves to show it. Both must be found.
        const std::int64_t id = registry->id_by_path(task_id, path, false, true, local_tree_index);
        std::unique_ptr<FolderInfo> node = registry->folder_by_path(task_id, path, local_tree_index);
        if (id == 0 || !node) return;
        apifunctions api = apimanager::instance()->get_api();
        node->can_edit = api.has_right(id, edit_right);
        folderIds_.append(qulonglong(id));
        folderPaths_[qulonglong(node->id)] = localPath;
        folderNodes_.push_back(std::move(node));
    } catch (const std::exception&) {
        // The folder is left out, as one the trees do not hold.
    }
}

// Hands the widget only those nodes whose ids are not yet in the shown sets, so it can be called
// after each change without doubling rows. The widget gets plain pointers; the nodes stay owned by
// this controller.
void ShareLinkEmailController::refreshItems() {
    if (!widget_) return;
    for (const auto& node : fileNodes_) {
        const qulonglong id = qulonglong(node->id);
        if (shownFileIds_.count(id)) continue;
        const auto path = filePaths_.find(id);
        widget_->addFile(node.get(), path == filePaths_.end() ? QString() : path->second);
        shownFileIds_.insert(id);
    }
    for (const auto& node : folderNodes_) {
        const qulonglong id = qulonglong(node->id);
        if (shownFolderIds_.count(id)) continue;
        const auto path = folderPaths_.find(id);
        widget_->addFolder(node.get(), path == folderPaths_.end() ? QString() : path->second);
        shownFolderIds_.insert(id);
    }
}

// Builds the dialog on the first call and only brings it to the front on later ones. Whatever the
// widget needs at the start is set before its signals are connected.
void ShareLinkEmailController::openDialog() {
    if (!widget_) {
        auto* dialog = new StyleSheetDialog(nullptr, {Qt::WA_DeleteOnClose}, Qt::WindowFlags());
        QLayout* layout = dialog->layout();
        apifunctions api = apimanager::instance()->get_api();
        std::unique_ptr<accountinfos> account;
        std::unique_ptr<publicconfig> config;
        try {
            account = api.get_account_infos().first;
            config = api.get_public_config();
        } catch (const std::exception&) {
            // The dialog is built all the same, with the default key length and no name.
        }
        // config and account are each freed right after the call that reads them, and either can
        // be null: if only the second fetch throws, the account is there and the configuration is
        // not.
        widget_ = new ShareLinkEmailWidget(dialog, config.get());
        config.reset();
        dialog->setWindowTitle(translate_qstring(QStringLiteral("TL_GUI_SHARE")));
        dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/logo")));
        dialog->setModal(true);
        // setWindowFlags hides a visible window, so the flags are settled before show.
        dialog->setWindowFlags(dialog->windowFlags() | Qt::Window | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                               Qt::CustomizeWindowHint);
        if (layout) layout->addWidget(widget_);
        widget_->setExpirationDate(link_.expiration_date);
        widget_->initEmailBody(account.get());
        account.reset();

        ShareLinkEmailWidget* widget = widget_;
        // These connections make dialog, widget and controller end together, whichever goes first.
        // More than one deleteLater on the same object does no harm, since Qt deletes it once.
        connect(this, &QObject::destroyed, widget, &QObject::deleteLater);
        connect(dialog, &QDialog::finished, this, &QObject::deleteLater);
        // A dialog destroyed without finishing (the program ending) takes the controller too.
        connect(dialog, &QObject::destroyed, this, &QObject::deleteLater);
        connect(widget, &ShareLinkEmailWidget::linkCopyRequested, this, &ShareLinkEmailController::copyLinkToclipboard);
        connect(widget, &ShareLinkEmailWidget::emailSendRequested, this, &ShareLinkEmailController::sendLinkByEmail);
        connect(widget, &ShareLinkEmailWidget::saveRequested, this, &ShareLinkEmailController::save);
        connect(widget, &ShareLinkEmailWidget::randomPasswordRequested, this,
                &ShareLinkEmailController::generatePassword);
        connect(widget, &ShareLinkEmailWidget::cancel, this, &ShareLinkEmailController::deleteLink);
        connect(widget, &ShareLinkEmailWidget::fileRemoved, this, &ShareLinkEmailController::removeFile);
        connect(widget, &ShareLinkEmailWidget::folderRemoved, this, &ShareLinkEmailController::removeFolder);
        connect(widget, &ShareLinkEmailWidget::newFileAdded, this, &ShareLinkEmailController::addNewFile);
        connect(widget, &ShareLinkEmailWidget::newFolderAdded, this, &ShareLinkEmailController::addNewFolder);
        connect(widget, &ShareLinkEmailWidget::userSearchRequested, this, &ShareLinkEmailController::requestUsersInfos);
        connect(this, &ShareLinkEmailController::usersDataFetched, widget, &ShareLinkEmailWidget::updateCompleter);
    }
    if (auto* dialog = qobject_cast<StyleSheetDialog*>(widget_->window())) {
        // Clears only the minimized bit and keeps the others, so a maximized dialog stays
        // maximized when it comes back.
        dialog->setWindowState((dialog->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        dialog->setFocus(Qt::OtherFocusReason);
    }
    // loading is queued, so this method returns to the event loop before the lookups start.
    emit loading();
}

// The pointers are borrowed from fileNodes_ and hold only until a file is removed; the callers
// build the list anew for each platform call.
std::vector<const FileInfo*> ShareLinkEmailController::chosenFiles() const {
    std::vector<const FileInfo*> files;
    for (const auto& node : fileNodes_) files.push_back(node.get());
    return files;
}

std::vector<std::int64_t> ShareLinkEmailController::chosenFolders() const {
    std::vector<std::int64_t> folders;
    for (const qulonglong id : folderIds_) folders.push_back(std::int64_t(id));
    return folders;
}

// Has the platform make the share first and touches the clipboard only when that succeeded. link
// is a copy that the call can change, which is why the proposed key is remembered for the
// comparison afterwards.
void ShareLinkEmailController::copyLinkToclipboard(ShareLinkEmail link, QString url) {
    const QString sent_key = link.key;
    bool created = false;
    try {
        apifunctions api = apimanager::instance()->get_api();
        created = api.create_share_link(link, nullptr, chosenFiles(), chosenFolders());
    } catch (const std::exception&) {
        created = false;
    }
    // widget_ is a QPointer and turns null when the widget is destroyed, so it is tested before
    // use.
    if (!widget_) return;
    if (!created) {
        widget_->showToast(translate_qstring(QStringLiteral("TL_GUI_NOTIFICATION_LINK_NOT_COPIED")),
                           failure_colour);
        return;
    }
    // The platform may keep another key than the one proposed: the link copied is the one it made.
    if (!link.key.isEmpty() && link.key != sent_key) url = ShareLinkEmailWidget::shareUrl(link.key);
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) return;
    clipboard->setText(url);
    // Closing only schedules the deletions through deleteLater, so widget_ can still show the
    // notice on the next line.
    closeDialog();
    widget_->showToast(translate_qstring(QStringLiteral("TL_GUI_NOTIFICATION_LINK_COPIED")), success_colour);
}

// Creates and sends the share in a single platform call, so the URL argument is not needed and
// stays unnamed. An exception counts as a send that failed.
void ShareLinkEmailController::sendLinkByEmail(ShareLinkEmail link, QString,
                                               std::vector<ShareLinkEmail::Recipient> recipients) {
    bool sent = false;
    try {
        apifunctions api = apimanager::instance()->get_api();
        const QList<ShareLinkEmail::Recipient> addressees(recipients.begin(), recipients.end());
        sent = api.send_share_link_by_email(link, nullptr, chosenFiles(), chosenFolders(), addressees);
    } catch (const std::exception&) {
        sent = false;
    }
    if (!widget_) return;
    if (sent) {
        closeDialog();
        widget_->showToast(translate_qstring(QStringLiteral("TL_GUI_NOTIFICATION_EMAIL_SENT")), success_colour);
    } else {
        // The dialog stays with what the user entered, so the send can be tried again.
        widget_->showToast(translate_qstring(QStringLiteral("TL_GUI_NOTIFICATION_EMAIL_NOT_SENT")),
                           failure_colour);
    }
}

// Keeps the widget's state in link_, the record deleteLink later passes to the platform. Copying
// and sending work on their own copies and leave it alone.
void ShareLinkEmailController::save(ShareLinkEmail& link) { link_ = link; }

void ShareLinkEmailController::closeDialog() {
    // Only this dialog closes; the notice is shown after it, and other windows stay.
    if (widget_ && widget_->window() != widget_) widget_->window()->close();
}

// Connected to the widget's cancel signal. The window closes only once the platform has confirmed
// the deletion.
void ShareLinkEmailController::deleteLink() {
    bool deleted = false;
    try {
        apifunctions api = apimanager::instance()->get_api();
        deleted = api.delete_share_link(link_);
    } catch (const std::exception&) {
        deleted = false;
    }
    if (!deleted) {
        std::cout << "error : delete sharelink" << std::endl;
        return;
    }
    if (widget_ && widget_->window()) widget_->window()->close();
}

// Takes the file out of all three containers, so that it is no longer shared and its row can be
// shown again if the user adds it back. An unknown id changes nothing.
void ShareLinkEmailController::removeFile(qulonglong id) {
    const auto it = std::find_if(fileNodes_.begin(), fileNodes_.end(),
                                 [id](const std::unique_ptr<FileInfo>& node) { return qulonglong(node->id) == id; });
    if (it != fileNodes_.end()) {
        fileNodes_.erase(it);
        filePaths_.erase(id);
        shownFileIds_.erase(id);
    }
    refreshItems();
}

// The id list and the node list were filled from separate lookups, so each is searched on its own.
void ShareLinkEmailController::removeFolder(qulonglong id) {
    if (folderIds_.removeOne(id)) {
        folderPaths_.erase(id);
        shownFolderIds_.erase(id);
    }
    const auto it = std::find_if(folderNodes_.begin(), folderNodes_.end(),
                                 [id](const std::unique_ptr<FolderInfo>& node) { return qulonglong(node->id) == id; });
    if (it != folderNodes_.end()) folderNodes_.erase(it);
    refreshItems();
}

// addFile may turn the path down without a word; refreshItems then finds nothing new to show.
void ShareLinkEmailController::addNewFile(QString path) {
    addFile(path);
    refreshItems();
}

void ShareLinkEmailController::addNewFolder(QString path) {
    addFolder(path);
    refreshItems();
}

// Draws from 36 characters, the lower-case letters and the digits. The password goes straight to
// the widget and is not kept here.
void ShareLinkEmailController::generatePassword() {
    static const std::string letters_and_digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (widget_) widget_->setPassword(QString::fromStdString(random_string(16, 16, &letters_and_digits)));
}

// Short queries never reach the platform: "an" is dropped, "ann" is sent. The signal is queued to
// the search thread, so typing does not wait for the answer.
void ShareLinkEmailController::requestUsersInfos(QString query) {
    if (query.size() > 2) emit usersInfosRequested(query);
}

// Runs back on the controller's thread thanks to the queued connection, so the widget's completer
// is updated where widgets may be touched.
void ShareLinkEmailController::handleUsersInfoFetched(QMap<int, QVariantMap> usersData) {
    emit usersDataFetched(usersData);
}
