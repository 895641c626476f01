/*
 * Shows a download link with its options and lets the user change, delete or mail it. exec()
 * starts the creation job and then blocks in the dialog's event loop. Creation, update and
 * deletion each run as a job that hands over to its own finishing method, which calls end_job
 * before touching the window. The jobs and the window share records_, pending_ and url_, so the
 * save and delete buttons do nothing while a job runs. Those two buttons only note the wanted
 * action in pending_action_ and call animate_options(false); the jobs themselves start in
 * start_update and start_deletion.
 */
#include "gui/sharing/dlinkwindow.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/publicconfig.h"
#include "app/request_helpers.h"
#include "core/launching.h"
#include "core/random_data.h"
#include "core/translations.h"
#include "filesystem/genericfilesystem.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalydateedit.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/foundation/tessalyscrollbar.h"
#include "gui/messages/tessalymessagebox.h"
#include "gui/settings/kvintvalidator.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const LegacyLinkWindow::geometry_plan dlink_plan{460, 480, 329, 349};

// Takes the focus by the Tab key only, not by a click. QWidget::setStyle does not take ownership,
// so the one shared style can serve several boxes.
QCheckBox* option_box(QWidget* parent, const QString& name, int y, bool fake_style) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    box->setGeometry(210, y, 180, 20);
    box->setFocusPolicy(Qt::TabFocus);
    if (fake_style) box->setStyle(sharedFakeStyle());
    return box;
}

// Uses the same left edge and size as option_box, so fields and check boxes line up in one column
// from x 210 to 389.
TessalyLineEdit* option_field(QWidget* parent, const QString& name, int y) {
    auto* field = new TessalyLineEdit(parent);
    field->setObjectName(name);
    field->setGeometry(210, y, 180, 20);
    field->setFont(AppFonts::instance()->semilight10());
    return field;
}

}  // namespace

DlinkWindow::DlinkWindow(QWidget* parent, int task_id, const QStringList& local_paths, const std::string& base_address)
    : LegacyLinkWindow(parent, QStringLiteral("Dlink"),
                       {"TL_GUI_DLINK_COPY", "TL_GUI_DLINK_SEND_BY_MAIL", "TL_GUI_DLINK_OPTIONS", "TL_GUI_DLINK_DELETE",
                        "TL_GUI_DLINK_SAVE_BUTTON"},
                       dlink_plan),
      task_id_(task_id),
      base_address_(base_address) {
    // Paths are kept as UTF-8, which is what toStdString yields; the creation job later resolves
    // them from this list.
    for (const QString& path : local_paths) local_paths_.push_back(path.toStdString());
    setWindowTitle(gui_text("TL_GUI_SHARE"));
    title_label_->setText(gui_text("TL_GUI_DLINK_LINKED_FILE"));

    files_box_ = new QGroupBox(content_);
    files_box_->setObjectName(QStringLiteral("DlinkFilesGroupBox"));
    // QRect::bottom() is the last row inside the rectangle, so + 1 reaches the first free row and
    // + 2 leaves the gap.
    files_box_->setGeometry(10, title_label_->geometry().bottom() + 1 + 2, 380, 50);
    auto* scroll = new QScrollArea(files_box_);
    scroll->setObjectName(QStringLiteral("DlinkFilesScrollArea"));
    scroll->setGeometry(files_box_->rect());
    // The custom bar goes in before verticalScrollBar() is asked for, so that the focus policy
    // lands on the new bar and not on the one it replaces. The scroll area takes ownership of it.
    scroll->setVerticalScrollBar(new TessalyScrollBar(false, scroll));
    scroll->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The file labels are added later, by show_link; a resizable container can then grow with its
    // layout instead of keeping the size given below.
    scroll->setWidgetResizable(true);
    auto* files = new QWidget(scroll);
    files->setObjectName(QStringLiteral("DlinkFilesContainer"));
    files->resize(files_box_->size());
    files_list_ = new QVBoxLayout(files);
    files_list_->setContentsMargins(5, 5, 5, 5);
    files_list_->setSpacing(5);
    files_list_->setAlignment(Qt::AlignCenter);
    scroll->setWidget(files);

    int y = files_box_->geometry().bottom() + 1 + 10;
    std::vector<QLabel*> labels;
    // Creates the label of a row, returns that row's y and moves y on by 30, so a first row at 100
    // is followed by one at 130. Each call also appends to labels, so the order of the calls fixes
    // the indexes used when the fonts are fitted: 0 is validity, 1 key, 2 password, 3 number of
    // downloads. A row inserted in between shifts them.
    const auto next_row = [&](const char* name, const char* key) {
        labels.push_back(legacy_row_label(content_, QString::fromLatin1(name), gui_text(key), y));
        const int row_y = y;
        y += 30;
        return row_y;
    };
    validity_ = new TessalyDateEdit(content_, QSize(180, 20), QDate::currentDate().addDays(1),
                                    QString::fromStdString(translations::instance()->language()));
    validity_->setObjectName(QStringLiteral("DlinkValidity"));
    validity_->move(210, next_row("DlinkValidityText", "TL_GUI_DLINK_VALIDITY"));
    validity_->setFont(AppFonts::instance()->semilight10());
    key_field_ = option_field(content_, QStringLiteral("DlinkKey"), next_row("DlinkKeyText", "TL_GUI_DLINK_KEY"));
    password_field_ = option_field(content_, QStringLiteral("DlinkPassword"),
                                   next_row("DlinkPasswordText", "TL_GUI_DLINK_PASSWORD"));
    password_button_ = new TessalyButton(content_, QStringLiteral("DlinkPasswordButton"), QString(), QSize(20, 20),
                                         QSize(20, 20), false, 4);
    // Lays the 20-pixel button over the right end of the field: with right() at 389 it starts at
    // 370 and ends on the same pixel as the field.
    password_button_->setGeometry(password_field_->geometry().right() - 19, password_field_->y(), 20, 20);
    downloads_field_ = option_field(content_, QStringLiteral("DlinkNbDownloads"),
                                    next_row("DlinkNbDownloadsText", "TL_GUI_DLINK_NB_DOWNLOADS"));
    // The field is the validator's parent and deletes it. The upper bound fits in the uint that
    // save_button_clicked reads back.
    downloads_field_->setValidator(new KvIntValidator(downloads_field_, 0, 200000000, false));
    force_download_ = option_box(content_, QStringLiteral("DlinkForceDownload"),
                                 next_row("DlinkForceDownloadText", "TL_GUI_DLINK_FORCE_DOWNLOAD"), true);
    acknowledgment_ = option_box(content_, QStringLiteral("DlinkAcknowledgment"),
                                 next_row("DlinkAcknowledgmentText", "TL_GUI_DLINK_ACKNOWLEDGMENT"), true);
    last_version_ = option_box(content_, QStringLiteral("DlinkLastVersion"),
                               next_row("DlinkLastVersionText", "TL_GUI_DLINK_LAST_VERSION"), false);
    const int below = last_version_->geometry().bottom() + 1;
    // The container takes the height left under the last row, or 0 when the rows already reach
    // past the content: a height of 300 with below at 310 would otherwise give -10. Lowering it
    // keeps it behind its sibling widgets where they overlap.
    button_container_->setGeometry(0, below, content_->width(), std::max(0, content_->height() - below));
    button_container_->lower();

    // The URL field fits on the validity label's text, the others on their own row's label.
    fit_labels(labels);
    QtMiscMethods::fitFontToHeight(labels[0]->text(), url_field_, 0);
    QtMiscMethods::fitFontToHeight(labels[1]->text(), key_field_, 0);
    QtMiscMethods::fitFontToHeight(labels[2]->text(), password_field_, 0);
    QtMiscMethods::fitFontToHeight(labels[3]->text(), downloads_field_, 0);
    QtMiscMethods::equaliseFonts({url_field_, key_field_, password_field_, downloads_field_});
    // Copied only after equaliseFonts, so that the date field gets the final common font and not
    // an intermediate one.
    validity_->setFont(url_field_->font());
    QtMiscMethods::equaliseFonts({labels[0], labels[1], labels[2], labels[3], labels[4], labels[5]});
    finish_building();

    connect(save_button_, &TessalyButton::clicked, this, &DlinkWindow::save_button_clicked);
    connect(delete_button_, &TessalyButton::clicked, this, &DlinkWindow::delete_button_clicked);
    connect(password_button_, &TessalyButton::clicked, this, &DlinkWindow::password_button_clicked);
    connect(mail_button_, &TessalyButton::clicked, this, &DlinkWindow::send_by_mail_button_clicked);
}

// The wait belongs in this destructor, not only in the base class: members such as records_ and
// pending_, which the jobs use, are already destroyed when the base destructor runs.
DlinkWindow::~DlinkWindow() {
    // A job still running writes into the window: it must end first.
    wait_for_job();
}

// run_job takes a pointer to a method of the base class, hence the cast. Calling through it is
// valid because the object really is a DlinkWindow. The result of create_records is dropped here;
// creation_finished looks at records_ instead.
void DlinkWindow::start_creation() {
    set_loading_message(true, gui_text("TL_GUI_DLINK_CREATION"));
    run_job([this] { create_records(records_); }, static_cast<void (LegacyLinkWindow::*)()>(&DlinkWindow::creation_finished));
}

// The job has to start first, because QDialog::exec returns only once the window is closed.
int DlinkWindow::exec() {
    start_creation();
    return QDialog::exec();
}

// Runs inside the creation job, so it leaves the widgets alone. Without a public configuration it
// stops before a key is made, and records stays as it was.
bool DlinkWindow::create_records(std::vector<std::unique_ptr<DlinkRecord>>& records) {
    apifunctions api = apimanager::instance()->get_api();
    const auto config = api.get_public_config();
    if (!config) return false;
    key_ = legacy_link_key(config->dlink_min_length);
    // The platform answers which versions of the files it holds, but it has no call that makes
    // a download link of them: no record comes out of it.
    std::vector<std::int64_t> versions;
    resolve_link_targets(local_paths_, task_id_, api, versions);
    return !records.empty();
}

// An empty records_ counts as failure: the error is shown and the dialog ends as rejected.
// Otherwise the fields are filled before the loading message is taken away.
void DlinkWindow::creation_finished() {
    end_job();
    if (records_.empty()) {
        show_error("TL_GUI_DLINK_CREATION_ERROR");
        reject();
        return;
    }
    show_link();
    set_loading_message(false);
}

// Expects a translation key, not a text. The translation is HTML-escaped, so a "<" in it reaches
// the box as "&lt;".
void DlinkWindow::show_error(const char* key) {
    TessalyMessageBox box(gui_text("TL_GUI_ERROR_TITLE").toStdString(), gui_text(key).toHtmlEscaped().toStdString(),
                          true, this, 380, 500);
    TessalyMessageBox::execModal(&box, true);
}

// The first record stands for the whole link: key, date, limit and flags come from it, while the
// title and the list cover all the records. With no record the window keeps what it shows.
void DlinkWindow::show_link() {
    if (records_.empty()) return;
    const DlinkRecord& record = *records_.front();
    // Must precede set_url, which reads the box: a password forces the "/dl/" form. With key
    // "abc", a ticked box and no password, the address ends in "/fdl/abc".
    if (!record.password.empty()) force_download_->setChecked(false);
    set_url(base_address_ + (force_download_->isChecked() ? "/fdl/" : "/dl/") + record.key);
    title_label_->setText(records_.size() == 1
                              ? gui_text("TL_GUI_DLINK_LINKED_FILE")
                              : gui_text("TL_GUI_DLINK_LINKED_FILES", std::to_string(records_.size())));
    validity_->setDate(legacy_expiration_date(record.expiration));
    key_field_->setText(QString::fromStdString(record.key));
    // Only an empty password changes the field; when the record has one, the text already there
    // stays.
    if (record.password.empty()) password_field_->clear();
    // A limit of 0 is shown as an empty field, and save_button_clicked turns an empty field back
    // into 0.
    downloads_field_->setText(record.download_limit ? QString::number(record.download_limit) : QString());
    acknowledgment_->setChecked(record.acknowledgment);
    last_version_->setChecked(record.last_version);
    // takeAt hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted here. The loop ends when takeAt returns null on the empty
    // layout.
    while (QLayoutItem* item = files_list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& each : records_) {
        auto* label = new QLabel(QString::fromStdString(genericfilesystem::file_name_utf8(each->path)));
        // Plain text keeps a file name containing tags from being rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setFont(title_label_->font());
        label->setStyleSheet(QStringLiteral("QLabel { padding-top: 2px; padding-bottom: 2px; }"));
        files_list_->addWidget(label);
    }
}

void DlinkWindow::set_controls_enabled(bool enabled) {
    LegacyLinkWindow::set_controls_enabled(enabled);
    for (QWidget* widget : std::initializer_list<QWidget*>{password_button_, validity_, key_field_, password_field_,
                                                           downloads_field_, force_download_, acknowledgment_,
                                                           last_version_}) {
        widget->setEnabled(enabled);
        // A style sheet rule that depends on the enabled state may not be applied again by itself;
        // removing and reapplying the style makes the widget take its new look.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

// Copies the fields into pending_, which the update job reads instead of the widgets. The check
// comes first so that a running job never finds pending_ half rewritten.
void DlinkWindow::save_button_clicked() {
    if (jobRunning()) return;
    pending_.key = key_field_->text().toStdString();
    pending_.expiration = legacy_expiration_text(validity_->date());
    pending_.password = password_field_->text().toStdString();
    pending_.acknowledgment = acknowledgment_->isChecked();
    pending_.last_version = last_version_->isChecked();
    bool read = false;
    // toUInt fails on an empty or non-numeric text and leaves read false, which gives 0: "25" is
    // stored as 25, "" as 0.
    const uint limit = downloads_field_->text().toUInt(&read);
    pending_.download_limit = read ? limit : 0;
    pending_action_ = update;
    animate_options(false);
}

void DlinkWindow::start_update() {
    set_loading_message(true, gui_text("TL_GUI_DLINK_UPDATE"));
    // The platform has no call that changes a download link: only a link without records
    // and with a key counts as changed.
    run_job([this] { update_succeeded_ = !pending_.key.empty() && records_.empty(); },
            static_cast<void (LegacyLinkWindow::*)()>(&DlinkWindow::update_finished));
}

// After a failure with records present, show_link puts the first record's date, key, limit and
// flags back over the user's edits. Without records it returns at once and the fields keep what
// was typed.
void DlinkWindow::update_finished() {
    end_job();
    if (!update_succeeded_) show_error("TL_GUI_DLINK_UPDATE_ERROR");
    show_link();
    set_loading_message(false);
}

void DlinkWindow::delete_button_clicked() {
    if (jobRunning()) return;
    pending_action_ = deletion;
    animate_options(false);
}

void DlinkWindow::start_deletion() {
    set_loading_message(true, gui_text("TL_GUI_DLINK_DELETION"));
    // Both are emptied together, the same two values that send_by_mail_button_clicked requires
    // before it opens a mail.
    run_job([this] {
        records_.clear();
        url_.clear();
    }, static_cast<void (LegacyLinkWindow::*)()>(&DlinkWindow::deletion_finished));
}

// Ends the dialog as rejected, so exec() returns the same result here as after a failed creation.
void DlinkWindow::deletion_finished() {
    end_job();
    reject();
}

// Fills the field only; the password reaches pending_ when the user saves. The alphabet is static,
// so its 62 characters are built once.
void DlinkWindow::password_button_clicked() {
    static const std::string letters_and_digits =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    password_field_->setText(QString::fromStdString(random_string(6, 8, &letters_and_digits)));
}

// One record puts its path in the subject, as in "[base] report.txt"; several use a general
// phrase, and the address ends the body in both cases. Without an address or a record no mail is
// opened, but the dialog is still accepted.
void DlinkWindow::send_by_mail_button_clicked() {
    if (!url_.empty() && !records_.empty()) {
        const std::string bracket = "[" + base_address_ + "] ";
        if (records_.size() == 1)
            open_mail_client(std::string(), bracket + records_.front()->path,
                             gui_text("TL_GUI_DLINK_SEND_BY_MAIL_BODY_ONE").toStdString() + url_);
        else
            open_mail_client(std::string(), bracket + gui_text("TL_GUI_DLINK_SEND_BY_MAIL_SUBJECT_MULTIPLE").toStdString(),
                             gui_text("TL_GUI_DLINK_SEND_BY_MAIL_BODY_MULTIPLE").toStdString() + url_);
    }
    accept();
}
