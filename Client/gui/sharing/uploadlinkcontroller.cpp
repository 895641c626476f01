/*
 * Carries one upload link from request to closing, driven by signals. open() makes the controller
 * and emits starting; openDialog builds and shows the dialog and emits loading; generateLink asks
 * the platform for the link and hands the result to the widget. From then on the widget's signals
 * reach the slots that copy, mail, save and delete. link_ is the state these steps share: an id of
 * 0 means there is nothing to delete, and an empty key means there is no address to show.
 */
#include "gui/sharing/uploadlinkcontroller.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/translate_qstring.h"
#include "core/logger.h"
#include "engine/folder_tree_registry.h"
#include "gui/foundation/stylesheetdialog.h"
#include "gui/sharing/link_tasks.h"
#include "gui/sharing/share_toast.h"
#include "gui/sharing/uploadlinkwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QIcon>
#include <QLayout>
#include <QThread>
#include <QUrl>

#include <iostream>

namespace {

const QColor success_colour(QStringLiteral("#DFF2BF"));
const QColor failure_colour(QStringLiteral("#FFBABA"));

// Must not exceed the constant of the same name in uploadlinkwidget.cpp: the date field there cuts
// a later date down to its maximum.
constexpr int expiry_days = 30;

void log_failure(const char* line) {
    std::cout << line << std::endl;
    logger::instance()->log(std::string("[GUI] ") + line, loglevel::warn);
}

}  // namespace

void UploadLinkController::open(const QString& localFolder) {
    auto* controller = new UploadLinkController(localFolder);
    // The controller must not be used after this line: when the caller is on another thread, the
    // GUI thread may already be running its slots.
    emit controller->starting();
}

UploadLinkController::UploadLinkController(const QString& localFolder) : QObject(nullptr) {
    link_.local_folder = localFolder;
    link_.expiration_date = QDateTime::currentDateTime().addDays(expiry_days);
    // With the object on the GUI thread, the queued slots run there whichever thread constructed
    // it. Qt moves an object only if it has no parent, hence the nullptr above.
    moveToThread(QCoreApplication::instance()->thread());
    connect(this, &UploadLinkController::starting, this, &UploadLinkController::openDialog, Qt::QueuedConnection);
    // Queued although both ends are on the GUI thread, so that openDialog returns to the event
    // loop before the request to the platform starts.
    connect(this, &UploadLinkController::loading, this, &UploadLinkController::generateLink, Qt::QueuedConnection);
}

UploadLinkController::~UploadLinkController() = default;

UploadLinkWidget* UploadLinkController::widget() const { return widget_; }

// "/home/docs/" is trimmed to "/home/docs" and gives "docs". "C:\" is trimmed to "C:", which
// counts as a drive root and gives an empty name.
QString UploadLinkController::folderName(const QString& path) {
    QString trimmed = path;
    // A path that ends in a separator names the folder before it.
    while (trimmed.size() > 1 && (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\'))))
        trimmed.chop(1);
    // The later of the two kinds of separator wins. A path with neither gives -1, so mid(0) keeps
    // the whole text.
    const int slash = std::max(trimmed.lastIndexOf(QLatin1Char('/')), trimmed.lastIndexOf(QLatin1Char('\\')));
    const QString name = trimmed.mid(slash + 1);
    // A drive root ("C:") or the root folder has no name.
    if ((name.size() == 2 && name[1] == QLatin1Char(':')) || name == QLatin1String("/")) return QString();
    return name;
}

void UploadLinkController::showToast(const QString& text, const QColor& background) {
    showShareToast(text, background);
}

void UploadLinkController::openDialog() {
    // widget_ is a QPointer and turns null once its widget is destroyed, so a repeated call reuses
    // a living dialog and merely brings it to the front.
    if (!widget_) {
        auto* dialog = new StyleSheetDialog(nullptr, {Qt::WA_DeleteOnClose}, Qt::WindowFlags());
        QLayout* layout = dialog->layout();
        widget_ = new UploadLinkWidget(dialog);
        dialog->setWindowTitle(translate_qstring(QStringLiteral("TL_GUI_RECEIVE")));
        dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/logo")));
        dialog->setModal(true);
        if (layout) layout->addWidget(widget_);
        // The controller and the dialog can go in either order, so each is tied to the other's
        // end. Calling deleteLater more than once on the same object is harmless, which lets
        // finished and destroyed both trigger it.
        connect(this, &QObject::destroyed, widget_.data(), &QObject::deleteLater);
        connect(dialog, &QDialog::finished, this, &QObject::deleteLater);
        // A dialog destroyed without finishing (the program ending) takes the controller too.
        connect(dialog, &QObject::destroyed, this, &QObject::deleteLater);
        connect(widget_.data(), &UploadLinkWidget::linkCopyRequested, this, &UploadLinkController::copyLinkToclipboard);
        connect(widget_.data(), &UploadLinkWidget::sendEmailRequested, this, &UploadLinkController::sendEmail);
        connect(widget_.data(), &UploadLinkWidget::saveRequested, this, &UploadLinkController::save);
        connect(widget_.data(), &UploadLinkWidget::cancel, this, &UploadLinkController::deleteLink);
    }
    if (QWidget* window = widget_->window()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    emit loading();
}

void UploadLinkController::generateLink() {
    // The dialog may have been destroyed between the emit of loading and this queued call.
    if (!widget_) return;
    const std::string folder = link_.local_folder.toStdString();
    // Stays 0 when the folder belongs to no task or has no id. No request is made then, and the
    // user gets the same creation error as for a refused one.
    std::int64_t folder_id = 0;
    if (const int task_id = link_task_of(folder))
        folder_id = folder_tree_registry::instance()->id_by_path(task_id, folder, false, true, local_tree_index);
    bool created = false;
    if (folder_id != 0) {
        try {
            apifunctions api = apimanager::instance()->get_api();
            created = api.create_upload_link(folder_id, link_);
        } catch (const std::exception&) {
            created = false;
        }
        if (!created) log_failure("error : create ulink");
    }
    if (!created) {
        // Only a link the platform made may be shown: the dialog keeps the folder without one.
        link_.key.clear();
        showToast(translate_qstring(QStringLiteral("TL_GUI_ULINK_CREATION_ERROR")), failure_colour);
    }
    // Also reached after a failure: the empty key makes the widget leave the address blank and its
    // actions disabled.
    widget_->setLink(link_);
}

void UploadLinkController::copyLinkToclipboard(QString url) {
    // An empty address ends the call without a notice, so the confirmation is shown only after a
    // text was handed to the clipboard.
    if (url.isEmpty()) return;
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) return;
    clipboard->setText(url);
    showToast(translate_qstring(QStringLiteral("TL_GUI_NOTIFICATION_LINK_COPIED")), success_colour);
}

void UploadLinkController::sendEmail(QString platform, QString url) {
    const QString name = folderName(link_.local_folder);
    const QString subject = QStringLiteral("[") + platform + QStringLiteral("] ") +
                            translate_qstring(QStringLiteral("TLV2_EMAIL_SUBJECT")) + name;
    const QString body = translate_qstring(QStringLiteral("TLV2_EMAIL_BODY")) + name + QStringLiteral("\n\n") + url;
    // Each value is encoded whole, so that no text of it can end the field or add another.
    const QByteArray mail = "mailto:?subject=" + QUrl::toPercentEncoding(subject) +
                            "&body=" + QUrl::toPercentEncoding(body);
    // fromEncoded takes the text as already encoded and so keeps the escapes made above. A folder
    // named "A & B" stays A%20%26%20B and its ampersand does not start a new field.
    QDesktopServices::openUrl(QUrl::fromEncoded(mail, QUrl::StrictMode));
}

// The link comes from the widget with its new expiry date. An id of 0, a refusal and an exception
// all end in the same log line and notice; a success is silent.
void UploadLinkController::save(UploadLink link) {
    bool saved = false;
    // A link the platform never made has nothing to change.
    if (link.id != 0) {
        try {
            apifunctions api = apimanager::instance()->get_api();
            saved = api.update_upload_link(link);
        } catch (const std::exception&) {
            saved = false;
        }
    }
    if (!saved) {
        log_failure("error : edit ulink");
        showToast(translate_qstring(QStringLiteral("TL_GUI_ULINK_UPDATE_ERROR")), failure_colour);
    }
}

// The dialog closes only after the platform has confirmed the deletion; closing it finishes it and
// so ends this controller too. After a failure the dialog stays open with its link.
void UploadLinkController::deleteLink() {
    bool deleted = false;
    if (link_.id != 0) {
        try {
            apifunctions api = apimanager::instance()->get_api();
            deleted = api.delete_upload_link(link_.id);
        } catch (const std::exception&) {
            deleted = false;
        }
    }
    if (!deleted) {
        log_failure("error : delete ulink");
        return;
    }
    if (widget_ && widget_->window()) widget_->window()->close();
}
