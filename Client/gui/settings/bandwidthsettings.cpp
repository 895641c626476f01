/*
 * Shows the upload and download caps as check boxes with a KB/s field and writes the user's edits
 * into a shared working configuration in bytes per second. The page turns box and field into one
 * number, 0 for no cap, and signals it to the controller, which converts it, stores it through its
 * working pointer and decides whether Save is offered. The stored caps travel the other way once,
 * when the controller is built, under a guard flag because filling a field makes the page signal
 * back. The working pointer must stay valid for as long as the controller is used.
 */
#include "gui/settings/bandwidthsettings.h"

#include "gui/foundation/gui_text.h"
#include "gui/settings/page_save_button.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double bytes_per_kb = 1024.0;

struct limit_row {
    QCheckBox* check;
    QLineEdit* input;
};

// Builds one direction's frame and hands back the two widgets the page reads later; the frame and
// its content belong to the page through Qt's parent chain. The field and its unit start disabled
// to match the unchecked box.
limit_row add_limit_frame(QWidget* page, QVBoxLayout* outer, QIntValidator* validator, const char* frame_name,
                          const char* form_name, const char* check_name, const char* label_name, const char* key,
                          const char* row_layout_name, const char* input_name, const char* unit_name) {
    auto* frame = new QFrame(page);
    frame->setObjectName(frame_name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* form = new QFormLayout(frame);
    form->setObjectName(form_name);
    form->setContentsMargins(0, 0, 0, 0);
    auto* check = new QCheckBox(frame);
    check->setObjectName(check_name);
    auto* label = new QLabel(gui_text(key), frame);
    label->setObjectName(label_name);
    label->setProperty("class", "Body");
    form->addRow(check, label);
    auto* row = new QHBoxLayout();
    row->setObjectName(row_layout_name);
    row->setSpacing(7);
    auto* input = new QLineEdit(frame);
    input->setObjectName(input_name);
    input->setEnabled(false);
    input->setMaximumSize(80, 24);
    input->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    input->setPlaceholderText("1");
    input->setProperty("class", "LineInput small");
    input->setValidator(validator);
    auto* unit = new QLabel(gui_text("TL_GUI_KB_PER_SEC"), frame);
    unit->setObjectName(unit_name);
    unit->setProperty("class", "Body");
    unit->setEnabled(false);
    row->addWidget(input);
    row->addWidget(unit);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Row 0 holds the box and its label, so row 1 in the field column puts the input below the
    // label.
    form->setLayout(1, QFormLayout::FieldRole, row);
    outer->addWidget(frame);
    // toggled also fires when code changes the box, so showing a stored cap enables the field
    // without further calls.
    QObject::connect(check, &QCheckBox::toggled, input, &QWidget::setEnabled);
    QObject::connect(check, &QCheckBox::toggled, unit, &QWidget::setEnabled);
    return {check, input};
}

// Gives the cap in KB/s, or 0 for none: an unchecked box, an empty field and text that is no int
// all count as no cap. A typed 9999999 comes out as 4194303.
int typed_limit(const QCheckBox* check, const QLineEdit* input) {
    if (!check->isChecked()) return 0;
    bool ok = false;
    const int value = input->text().toInt(&ok, 10);
    // The validator lets a too large number through while it is being typed.
    return ok && value > 0 ? std::min(value, max_speed_limit_kb) : 0;
}

// A limit of 0 only clears the box and leaves the field's text alone. Otherwise the box is checked
// before the text is set, because the text change makes the page read both at once, and an
// unchecked box would read as no cap.
void show_limit(QCheckBox* check, QLineEdit* input, int limit) {
    if (limit == 0) {
        check->setChecked(false);
        return;
    }
    check->setChecked(true);
    input->setText(QString::number(limit));
}

// Folds flag and value into one number, so that a value left behind a cleared flag compares equal
// to no cap at all.
double cap_in_force(bool limited, double bytes_per_second) {
    return limited && bytes_per_second > 0 ? bytes_per_second : 0.0;
}

}  // namespace

int speed_limit_to_kb(bool limited, double bytes_per_second) {
    // Written as a negated comparison so that a NaN is turned away too.
    if (!limited || !(bytes_per_second > 0)) return 0;
    const double kb = std::floor(bytes_per_second / bytes_per_kb);
    // Clamped while still a double, since casting a value beyond the int range is undefined. 512
    // bytes per second floors to 0 and is shown as 1; 1536 is shown as 1 as well.
    return static_cast<int>(std::clamp(kb, 1.0, static_cast<double>(max_speed_limit_kb)));
}

BandwidthSettingWidget::BandwidthSettingWidget(QWidget* parent) : CustomWidget(parent) {
    if (objectName().isEmpty()) setObjectName("BandwidthSettingWidget");
    resize(400, 320);
    setStyleSheet(QString());
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(24);
    outer->setContentsMargins(32, 24, 32, 24);
    auto* validator = new QIntValidator(1, max_speed_limit_kb, this);
    const limit_row upload = add_limit_frame(this, outer, validator, "frame", "formLayout", "uploadCheck", "uploadLimit",
                                             "BANDWIDTH_SETTINGS_LIMIT_UPLOAD", "horizontalLayout", "uploadInput",
                                             "label_3");
    const limit_row download = add_limit_frame(this, outer, validator, "frame_2", "formLayout_2", "downloadCheck",
                                               "dowloadLimit", "BANDWIDTH_SETTINGS_LIMIT_DOWNLOAD",
                                               "horizontalLayout_2", "downloadInput", "label_4");
    outer->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    save_ = add_page_save_button(this, outer);
    upload_check_ = upload.check;
    upload_input_ = upload.input;
    download_check_ = download.check;
    download_input_ = download.input;

    // clicked comes from the user alone, unlike toggled, so a box set by code sends nothing.
    // textChanged has no such distinction and also fires for text set by code, which is why the
    // controller needs its guard.
    connect(upload_check_, &QCheckBox::clicked, this, &BandwidthSettingWidget::sendUploadLimit);
    connect(upload_input_, &QLineEdit::textChanged, this, &BandwidthSettingWidget::sendUploadLimit);
    connect(download_check_, &QCheckBox::clicked, this, &BandwidthSettingWidget::sendDownloadLimit);
    connect(download_input_, &QLineEdit::textChanged, this, &BandwidthSettingWidget::sendDownloadLimit);
    connect(save_, &QPushButton::clicked, this, &BandwidthSettingWidget::saveButtonClicked);
}

void BandwidthSettingWidget::sendUploadLimit() { emit uploadLimitChanged(typed_limit(upload_check_, upload_input_)); }

void BandwidthSettingWidget::sendDownloadLimit() {
    emit downloadLimitChanged(typed_limit(download_check_, download_input_));
}

void BandwidthSettingWidget::setUploadLimit(int limit) { show_limit(upload_check_, upload_input_, limit); }
void BandwidthSettingWidget::setDownloadLimit(int limit) { show_limit(download_check_, download_input_, limit); }
void BandwidthSettingWidget::enableSave(bool enabled) { save_->setEnabled(enabled); }

// Connects both directions first, since the two limits emitted at the end reach the page only
// through these connections. The caps in force are taken from the working copy before the page
// shows anything.
BandwidthSettingController::BandwidthSettingController(serverconfig* working, QWidget* parent)
    : WidgetController(new BandwidthSettingWidget(parent), nullptr), working_(working) {
    auto* page = static_cast<BandwidthSettingWidget*>(widget());
    connect(this, &BandwidthSettingController::uploadLimitSet, page, &BandwidthSettingWidget::setUploadLimit);
    connect(this, &BandwidthSettingController::downloadLimitSet, page, &BandwidthSettingWidget::setDownloadLimit);
    connect(page, &BandwidthSettingWidget::uploadLimitChanged, this, &BandwidthSettingController::setUploadLimit);
    connect(page, &BandwidthSettingWidget::downloadLimitChanged, this, &BandwidthSettingController::setDownloadLimit);
    connect(this, &BandwidthSettingController::saveEnabled, page, &BandwidthSettingWidget::enableSave);
    connect(page, &BandwidthSettingWidget::saveButtonClicked, this, &BandwidthSettingController::save);
    connect(page, &CustomWidget::closed, this, &BandwidthSettingController::saveChanges);
    upload_in_force_ = cap_in_force(working_->limitUpload, working_->maxUpload);
    download_in_force_ = cap_in_force(working_->limitDownload, working_->maxDownload);
    // Without this guard a stored 1536 bytes per second, shown as 1 KB/s, would come back from the
    // page and be written as 1024.
    showing_ = true;
    emit uploadLimitSet(speed_limit_to_kb(working_->limitUpload, working_->maxUpload));
    emit downloadLimitSet(speed_limit_to_kb(working_->limitDownload, working_->maxDownload));
    showing_ = false;
}

void BandwidthSettingController::setUploadLimit(int limit) {
    if (showing_) return;
    // No cap clears the flag but keeps the last byte value. A limit of 100 sets the flag and
    // stores 102400.
    working_->limitUpload = limit != 0;
    if (limit != 0) working_->maxUpload = static_cast<double>(limit) * bytes_per_kb;
    offer_save();
}

void BandwidthSettingController::setDownloadLimit(int limit) {
    if (showing_) return;
    working_->limitDownload = limit != 0;
    if (limit != 0) working_->maxDownload = static_cast<double>(limit) * bytes_per_kb;
    offer_save();
}

// Compares the working caps with those in force, so undoing an edit withdraws the offer. With
// 102400 in force, typing 200 gives 204800 and enables Save; typing 100 again gives 102400 and
// disables it. Whole KB counts are exact in a double, so the plain comparison holds.
void BandwidthSettingController::offer_save() {
    emit saveEnabled(cap_in_force(working_->limitUpload, working_->maxUpload) != upload_in_force_ ||
                     cap_in_force(working_->limitDownload, working_->maxDownload) != download_in_force_);
}

// The working caps become the new reference before the signal goes out. The closing call then
// finds no difference and disables Save, provided that no receiver changed the caps meanwhile.
void BandwidthSettingController::save() {
    upload_in_force_ = cap_in_force(working_->limitUpload, working_->maxUpload);
    download_in_force_ = cap_in_force(working_->limitDownload, working_->maxDownload);
    emit saved();
    offer_save();
}
