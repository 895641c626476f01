/*
 * Runs the legacy deposit-link window as three jobs (creation, update, deletion), each with a
 * start method that shows a loading message and a finish method that ends the job and brings the
 * window up to date. Save and delete note what is wanted in pending_action_ and fold the options;
 * start_update and start_deletion are the overrides that do the work. The jobs write record_ and
 * the result fields, which the finish methods read after end_job(). record_ holds the last
 * accepted state of the link, and show_link copies it into the fields.
 */
#include "gui/sharing/ulink_window.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/link_records.h"
#include "api/model/tessalyexception.h"
#include "api/publicconfig.h"
#include "app/request_helpers.h"
#include "core/launching.h"
#include "core/translations.h"
#include "engine/folder_tree_registry.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalydateedit.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/messages/tessalymessagebox.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QStyle>

namespace {

const LegacyLinkWindow::geometry_plan ulink_plan{350, 310, 159, 179};

}  // namespace

ulink_window::ulink_window(QWidget* parent, int task_id, const std::string& local_folder,
                           const std::string& base_address)
    : LegacyLinkWindow(parent, QStringLiteral("Deposit"),
                       {"TL_GUI_ULINK_COPY", "TL_GUI_ULINK_SEND_BY_MAIL", "TL_GUI_ULINK_OPTIONS", "TL_GUI_ULINK_DELETE",
                        "TL_GUI_ULINK_SAVE_BUTTON"},
                       ulink_plan),
      task_id_(task_id),
      local_folder_(local_folder),
      base_address_(base_address) {
    setWindowTitle(gui_text("TL_GUI_RECEIVE"));
    title_label_->setText(gui_text("TL_GUI_ULINK_FOLDER") + QStringLiteral(" : ") +
                          QString::fromStdString(local_folder_));

    QLabel* validity_label =
        legacy_row_label(content_, QStringLiteral("DepositValidityText"), gui_text("TL_GUI_ULINK_VALIDITY"), 70);
    validity_ = new TessalyDateEdit(content_, QSize(180, 20), QDate::currentDate().addDays(1),
                                    QString::fromStdString(translations::instance()->language()));
    validity_->setObjectName(QStringLiteral("DepositValidity"));
    validity_->move(210, 70);
    validity_->setFont(AppFonts::instance()->semilight10());
    // bottom() is the last pixel row of the label, so + 1 gives the first free row and + 10 the
    // gap. A label at y 70 that is 20 high has its bottom at 89, which puts this row at 100.
    QLabel* key_label = legacy_row_label(content_, QStringLiteral("DepositKeyText"), gui_text("TL_GUI_ULINK_KEY"),
                                         validity_label->geometry().bottom() + 1 + 10);
    key_field_ = new TessalyLineEdit(content_);
    key_field_->setObjectName(QStringLiteral("DepositKey"));
    key_field_->setGeometry(210, key_label->y(), 180, 20);
    key_field_->setFont(AppFonts::instance()->semilight10());

    fit_labels({title_label_, validity_label, key_label});
    // The order of the font steps matters: both text fields are fitted first, then made equal, and
    // the date field copies url_field_'s font after that, so that all three match.
    QtMiscMethods::fitFontToHeight(validity_label->text(), url_field_, 0);
    QtMiscMethods::fitFontToHeight(key_label->text(), key_field_, 0);
    QtMiscMethods::equaliseFonts({url_field_, key_field_});
    validity_->setFont(url_field_->font());
    QtMiscMethods::equaliseFonts({validity_label, key_label});
    finish_building();

    connect(save_button_, &TessalyButton::clicked, this, &ulink_window::save_button_clicked);
    connect(delete_button_, &TessalyButton::clicked, this, &ulink_window::delete_button_clicked);
    connect(mail_button_, &TessalyButton::clicked, this, &ulink_window::send_by_mail_button_clicked);
}

// The wait has to happen in this destructor: by the time the base class's one runs, record_ and
// the other members that the jobs write are already destroyed.
ulink_window::~ulink_window() {
    // A job still running writes into the window: it must end first.
    wait_for_job();
}

void ulink_window::start_creation() {
    set_loading_message(true, gui_text("TL_GUI_ULINK_CREATION"));
    // run_job takes a pointer to a LegacyLinkWindow method, hence the cast. It is valid because
    // the object the method is called on is a ulink_window.
    run_job([this] { creation_succeeded_ = create_record(record_); },
            static_cast<void (LegacyLinkWindow::*)()>(&ulink_window::creation_finished));
}

// The creation job is started before the modal loop blocks. If it fails, creation_finished calls
// reject() and exec() returns QDialog::Rejected.
int ulink_window::exec() {
    start_creation();
    return QDialog::exec();
}

bool ulink_window::create_record(std::unique_ptr<UlinkRecord>& record) {
    apifunctions api = apimanager::instance()->get_api();
    const auto config = api.get_public_config();
    // Without the public configuration there is no minimum length to make a key with, so the
    // creation fails before the folder is looked up.
    if (!config) return false;
    key_ = legacy_link_key(config->dlink_min_length);
    // The engine's look-up answers whether the folder has a remote folder but makes no link.
    return lookup_remote_folder_of_path(local_folder_, task_id_) && record;
}

void ulink_window::creation_finished() {
    end_job();
    if (creation_succeeded_ && record_) {
        show_link();
        set_loading_message(false);
        return;
    }
    // The general creation error is the default. It gives way to the permission message when the
    // folder has a remote id and its tree reports that it cannot be written to.
    QString text = gui_text("TL_GUI_ULINK_CREATION_ERROR");
    try {
        const std::int64_t id = folder_tree_registry::instance()->id_by_path(task_id_, local_folder_, false, true,
                                                                             local_tree_index);
        if (id != 0) {
            apifunctions api = apimanager::instance()->get_api();
            const folder_tree_result folder = api.get_folder_tree(id, 0, 0);
            if (folder.tree && !folder.tree->can_write)
                text = gui_text("TL_GUI_NOTIFICATION_REMOTE_LOCK_NO_PERMISSION_ERROR");
        }
    } catch (const std::exception&) {
        // A failed look-up leaves the general creation error.
    }
    show_error(text);
    reject();
}

// The text is escaped first, so that a less-than sign in it reaches the box as a character and not
// as the start of a tag.
void ulink_window::show_error(const QString& text) {
    TessalyMessageBox box(gui_text("TL_GUI_ERROR_TITLE").toStdString(), text.toHtmlEscaped().toStdString(), true,
                          this, 380, 500);
    TessalyMessageBox::execModal(&box, true);
}

// Runs after a creation and after each update, failed ones included; in that case it puts the last
// accepted key and date back into the fields. For the key ab12 the address ends in /ul/ab12.
void ulink_window::show_link() {
    if (!record_) return;
    set_url(base_address_ + "/ul/" + record_->key);
    title_label_->setText(gui_text("TL_GUI_ULINK_FOLDER") + QStringLiteral(" : ") +
                          QString::fromStdString(local_folder_));
    validity_->setDate(legacy_expiration_date(record_->expiration));
    key_field_->setText(QString::fromStdString(record_->key));
}

void ulink_window::set_controls_enabled(bool enabled) {
    LegacyLinkWindow::set_controls_enabled(enabled);
    // The list type is spelled out because the two pointers have different classes and no common
    // type would be deduced. Unpolishing and polishing makes the style work out each field's look
    // again for its new state.
    for (QWidget* widget : std::initializer_list<QWidget*>{validity_, key_field_}) {
        widget->setEnabled(enabled);
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

// The fields are read here, on the GUI thread, because the update job runs on another thread and
// must not touch widgets. A click during a running job is ignored.
void ulink_window::save_button_clicked() {
    if (jobRunning()) return;
    pending_ = LinkOptions();
    pending_.key = key_field_->text().toStdString();
    pending_.expiration = legacy_expiration_text(validity_->date());
    // Kept until update_finished, which needs to know whether a date was part of the change.
    if (!pending_.expiration.empty()) expiry_chosen_ = true;
    pending_action_ = update;
    animate_options(false);
}

// This version answers 200 or 0. An override can report other statuses, such as the 500 that
// update_finished tells apart.
int ulink_window::update_record(const UlinkRecord& record, const LinkOptions& options) {
    UploadLink link;
    link.id = record.id;
    link.key = QString::fromStdString(options.key);
    // An empty expiry leaves expiration_date as UploadLink sets it up. Other text has to be in ISO
    // form, since fromString gives an invalid date for anything else.
    if (!options.expiration.empty())
        link.expiration_date = QDateTime::fromString(QString::fromStdString(options.expiration), Qt::ISODate);
    apifunctions api = apimanager::instance()->get_api();
    return api.update_upload_link(link) ? 200 : 0;
}

void ulink_window::start_update() {
    set_loading_message(true, gui_text("TL_GUI_ULINK_UPDATE"));
    run_job([this] {
        // Both results are reset first, so that the early return below counts as a failure and
        // does not show the outcome of an earlier save.
        update_succeeded_ = false;
        update_status_ = 0;
        // Without a record or a key there is nothing the platform could change.
        if (!record_ || pending_.key.empty()) return;
        try {
            update_status_ = update_record(*record_, pending_);
        } catch (const std::exception&) {
            update_status_ = 0;
        }
        // record_ takes the new values after acceptance and not before, which is what lets
        // show_link restore the old ones when the update fails.
        if (update_status_ == 200) {
            update_succeeded_ = true;
            record_->key = pending_.key;
            record_->expiration = pending_.expiration;
        }
    }, static_cast<void (LegacyLinkWindow::*)()>(&ulink_window::update_finished));
}

void ulink_window::update_finished() {
    end_job();
    // The expiry message needs both a status of 500 and a date in the change. A status of 0 with a
    // date, or 500 without one, gives the general update error.
    if (!update_succeeded_)
        show_error(gui_text(update_status_ == 500 && expiry_chosen_ ? "TL_GUI_ULINK_EXPDATE" : "TL_GUI_ULINK_UPDATE_ERROR"));
    expiry_chosen_ = false;
    show_link();
    set_loading_message(false);
}

void ulink_window::delete_button_clicked() {
    if (jobRunning()) return;
    pending_action_ = deletion;
    animate_options(false);
}

void ulink_window::start_deletion() {
    set_loading_message(true, gui_text("TL_GUI_ULINK_DELETION"));
    // The job also clears record_ and url_, which leaves deletion_finished to end the job and
    // close the window through reject().
    run_job([this] {
        // The link is withdrawn on the platform before the window forgets it.
        if (record_ && record_->id != 0) {
            try {
                apifunctions api = apimanager::instance()->get_api();
                api.delete_upload_link(record_->id);
            } catch (const std::exception&) {
            }
        }
        record_.reset();
        url_.clear();
    }, static_cast<void (LegacyLinkWindow::*)()>(&ulink_window::deletion_finished));
}

void ulink_window::deletion_finished() {
    end_job();
    reject();
}

// The body begins with three line breaks, which leave room for the user's words above the address.
// The window closes with accept() whether or not there was an address to send.
void ulink_window::send_by_mail_button_clicked() {
    if (!url_.empty()) open_mail_client(std::string(), std::string(), "\n\n\n" + url_);
    accept();
}
