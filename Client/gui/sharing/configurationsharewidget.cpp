/*
 * Presents the options of a share link (name, expiry, protection, download receipt, single
 * download) and reports each change as a signal. The constructor builds the form, fills in the
 * texts, connects the plain push buttons and only then puts ToggleButton objects in their place.
 * The replaced buttons stay hidden and relay the toggles' signals, so the checked state must be
 * read from the toggles. The protection part is rebuilt by showProtectionOptions and folded away
 * by hideProtectionOptions, depending on the protection toggle, on whether SMS is available and on
 * the kind chosen last.
 */
#include "gui/sharing/configurationsharewidget.h"

#include "api/translate_qstring.h"
#include "gui/sharing/customdatetimedialog.h"
#include "gui/sharing/sharing_resources.h"
#include "gui/sharing/togglebutton.h"

#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const char* const nunito_sheet = "QLabel { font-family: 'Nunito Sans'; }";
const char* const grey_nunito_sheet = "QLabel { color: grey; font-family: 'Nunito Sans'; }";
const char* const warning_sheet = "QLabel { color: red; background-color: #fdecea; }";
const char* const field_sheet =
    "QLineEdit { border: 1px solid #D3D3D3; border-radius: 5px; padding: 5px; font-family: 'Nunito Sans';"
    " font-size: 8pt; font-weight: 50; }"
    "QLineEdit:focus { border: 1px solid black; background-color: white; }";
const char* const toggle_sheet =
    "QPushButton { background-color: #E3E3E3; border-radius: 11px; min-width: 40px; max-width: 40px;"
    " min-height: 22px; max-height: 22px; padding-left: 2px; padding-right: 2px; border: none; }"
    "QPushButton:checked { background-color: #d9534f; }";
// Same as toggle_sheet plus a disabled look, needed because setSingleDownloadAvailable can disable
// this toggle.
const char* const single_download_toggle_sheet =
    "QPushButton { background-color: #E3E3E3; border-radius: 11px; min-width: 40px; max-width: 40px;"
    " min-height: 22px; max-height: 22px; padding-left: 2px; padding-right: 2px; border: none; }"
    "QPushButton:checked { background-color: #d9534f; }"
    "QPushButton:disabled { background-color: #F5F5F5; }";

// A null sheet leaves the label without a style sheet of its own. The name becomes the object
// name, by which style sheets and findChild can reach the label.
QLabel* makeLabel(QWidget* parent, const char* name, bool bold, const char* sheet) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = label->font();
    font.setBold(bold);
    font.setWeight(bold ? 75 : 50);
    label->setFont(font);
    if (sheet) label->setStyleSheet(QString::fromLatin1(sheet));
    return label;
}

// The fixed vertical policy holds a section at the height of its content, so spare height goes to
// the spacer at the end of the form. The protection frame has this policy changed later by
// relayoutProtection.
QFrame* makeFrame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Plain);
    return frame;
}

QFrame* makeLine(QWidget* parent, const char* name) {
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setStyleSheet(QStringLiteral("color: grey;"));
    return line;
}

// Creates the button that buildForm places in the layout. The constructor later swaps it for a
// ToggleButton, which takes over its text, checked state and style sheet.
QPushButton* makeToggleSlot(QWidget* parent, const char* name, const char* sheet) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    button->setStyleSheet(QString::fromLatin1(sheet));
    return button;
}

// Puts `replacement` where `original` stands in a box layout, or in a box layout it holds
// directly; a layout without the widget is left as it is.
bool replaceWidgetInBoxLayout(QLayout* layout, QWidget* original, QWidget* replacement) {
    auto* box = qobject_cast<QBoxLayout*>(layout);
    if (!box) return false;
    // indexOf looks at the direct entries of this layout, so a widget inside a nested layout gives
    // -1 and is searched for in the loop below.
    const int index = box->indexOf(original);
    if (index >= 0) {
        // Removing a widget from a layout neither deletes it nor changes its parent. Inserting at
        // the index just freed keeps the order of its neighbours.
        box->removeWidget(original);
        box->insertWidget(index, replacement, 0);
        return true;
    }
    // One level of nesting is searched. For the protection button the frame's vertical layout has
    // no direct entry; its first item is the row holding label_4 at 0 and the button at 1, so the
    // toggle goes in at 1 of that row.
    for (int i = 0; i < box->count(); ++i) {
        // layout() is null for widgets and spacers, and qobject_cast passes the null through, so
        // such items are skipped.
        auto* inner = qobject_cast<QBoxLayout*>(box->itemAt(i)->layout());
        if (!inner) continue;
        const int innerIndex = inner->indexOf(original);
        if (innerIndex < 0) continue;
        inner->removeWidget(original);
        inner->insertWidget(innerIndex, replacement, 0);
        return true;
    }
    return false;
}

}  // namespace

ConfigurationShareWidget::ConfigurationShareWidget(QWidget* parent) : QWidget(parent) {
    register_sharing_resources();
    // These three calls depend on their order: the texts need the widgets, and the options are
    // folded away before anything is connected, so none of this initial setup is reported as a
    // user change.
    buildForm();
    retranslate();
    hideProtectionOptions();

    // Slots run in the order of connection. This one comes before protectionToggled is connected
    // below, so the options are already shown or hidden when a listener hears of the change.
    connect(pushButtonProtection_, &QAbstractButton::toggled, this, &ConfigurationShareWidget::onProtectionToggled);
    connect(pushButtonOpenCalendar_, &QAbstractButton::clicked, this, &ConfigurationShareWidget::openCalendar);
    // Hides the drop-down arrow of the date field; the separate calendar button opens the date
    // dialog instead.
    dateTimeEditExpirationDate_->setStyleSheet(
        QStringLiteral("QDateTimeEdit::drop-down {    width: 0px;    border: none;}"));

    // textChanged and dateTimeChanged also fire for changes made from code, so a listener that
    // sets the name or the expiry date gets the matching signal back when the value differs.
    connect(lineEditName_, &QLineEdit::textChanged, this, &ConfigurationShareWidget::shareNameChanged);
    connect(dateTimeEditExpirationDate_, &QDateTimeEdit::dateTimeChanged, this,
            &ConfigurationShareWidget::expirationDateChanged);
    connect(pushButtonProtection_, &QAbstractButton::toggled, this, &ConfigurationShareWidget::protectionToggled);
    // Connected here, while the widget's own handlers for the two radio buttons are connected at
    // the first showProtectionOptions. A listener is therefore told of a new protection kind
    // before passwordChosen_ and the visible fields have followed.
    connect(radioButtonPasswordProtection_, &QAbstractButton::toggled, this,
            &ConfigurationShareWidget::passwordProtectionToggled);
    connect(radioButtonSMSProtection_, &QAbstractButton::toggled, this,
            &ConfigurationShareWidget::smsProtectionToggled);
    connect(pushButtonDownloadNotification_, &QAbstractButton::toggled, this,
            &ConfigurationShareWidget::downloadNotificationToggled);
    connect(pushButtonSingleDownload_, &QAbstractButton::toggled, this,
            &ConfigurationShareWidget::singleDownloadToggled);
    connect(pushButtonMoveBack_, &QAbstractButton::clicked, this, &ConfigurationShareWidget::moveBackClicked);
    connect(pushButtonGeneratePassword_, &QAbstractButton::clicked, this,
            &ConfigurationShareWidget::randomPasswordRequested);
    connect(lineEditPassword_, &QLineEdit::textChanged, this, &ConfigurationShareWidget::passwordChanged);

    // Done after the connections above, because each toggle sends its signal through the replaced
    // button and relies on what is connected there.
    protectionToggle_ = replaceWithToggleButton(pushButtonProtection_);
    protectionToggle_->setObjectName(QStringLiteral("toggleProtection"));
    downloadNotificationToggle_ = replaceWithToggleButton(pushButtonDownloadNotification_);
    downloadNotificationToggle_->setObjectName(QStringLiteral("toggleDownloadNotification"));
    singleDownloadToggle_ = replaceWithToggleButton(pushButtonSingleDownload_);
    singleDownloadToggle_->setObjectName(QStringLiteral("toggleSingleDownload"));
}

ConfigurationShareWidget::~ConfigurationShareWidget() = default;

// Creates the widgets and layouts without visible texts; retranslate supplies those. Each section
// is a frame in the main vertical layout, with a line after each but the last.
void ConfigurationShareWidget::buildForm() {
    // A name given before this call is kept.
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ConfigurationShareWidget"));
    QWidget::resize(950, 700);
    setMaximumSize(950, 700);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet(QStringLiteral("background-color: white;"));

    verticalLayoutMain_ = new QVBoxLayout(this);
    verticalLayoutMain_->setObjectName(QStringLiteral("verticalLayoutMain"));
    verticalLayoutMain_->setSpacing(2);
    verticalLayoutMain_->setContentsMargins(5, 0, 10, 10);
    verticalLayoutMain_->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    pushButtonMoveBack_ = new QPushButton(this);
    pushButtonMoveBack_->setObjectName(QStringLiteral("pushButtonMoveBack"));
    pushButtonMoveBack_->setMaximumSize(30, 30);
    pushButtonMoveBack_->setIcon(QIcon(QStringLiteral(":/icons/move_back_28")));
    pushButtonMoveBack_->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    verticalLayoutMain_->addWidget(pushButtonMoveBack_, 0, Qt::AlignLeft);

    // Takes no room until showOptionsError gives it a text. Plain text format keeps markup in the
    // message from being interpreted.
    labelOptionsError_ = makeLabel(this, "labelOptionsError", false, warning_sheet);
    labelOptionsError_->setWordWrap(true);
    labelOptionsError_->setTextFormat(Qt::PlainText);
    labelOptionsError_->hide();
    verticalLayoutMain_->addWidget(labelOptionsError_);

    // Share name.
    auto* frameShareName = makeFrame(this, "frameShareName");
    auto* verticalLayoutShareName = new QVBoxLayout(frameShareName);
    verticalLayoutShareName->setObjectName(QStringLiteral("verticalLayoutShareName"));
    verticalLayoutShareName->setSpacing(3);
    // The caption and its hint occupy rows 0 and 1, and the field spans the whole width of row 2
    // so that it stands below them instead of beside them.
    auto* formLayoutShareName = new QFormLayout;
    formLayoutShareName->setObjectName(QStringLiteral("formLayoutShareName"));
    labelName_ = makeLabel(frameShareName, "labelName", true, nunito_sheet);
    labelNameInfo_ = makeLabel(frameShareName, "labelNameInfo", false, grey_nunito_sheet);
    lineEditName_ = new QLineEdit(frameShareName);
    lineEditName_->setObjectName(QStringLiteral("lineEditName"));
    lineEditName_->setMaximumWidth(300);
    lineEditName_->setStyleSheet(QString::fromLatin1(field_sheet));
    formLayoutShareName->setWidget(0, QFormLayout::LabelRole, labelName_);
    formLayoutShareName->setWidget(1, QFormLayout::LabelRole, labelNameInfo_);
    formLayoutShareName->setWidget(2, QFormLayout::SpanningRole, lineEditName_);
    verticalLayoutShareName->addLayout(formLayoutShareName);
    verticalLayoutMain_->addWidget(frameShareName);
    verticalLayoutMain_->addWidget(makeLine(this, "line_2"));

    // Expiry.
    auto* frameExpirationDate = makeFrame(this, "frameExpirationDate");
    auto* verticalLayoutExpirationDate = new QVBoxLayout(frameExpirationDate);
    verticalLayoutExpirationDate->setObjectName(QStringLiteral("verticalLayoutExpirationDate"));
    verticalLayoutExpirationDate->setSpacing(5);
    auto* formLayoutExpirationDate = new QFormLayout;
    formLayoutExpirationDate->setObjectName(QStringLiteral("formLayoutExpirationDate"));
    labelExpirationDate_ = makeLabel(frameExpirationDate, "labelExpirationDate", true, nunito_sheet);
    labelExpirationInfo_ = makeLabel(frameExpirationDate, "labelExpirationInfo", false, grey_nunito_sheet);
    auto* horizontalLayoutDateTimeEdit = new QHBoxLayout;
    horizontalLayoutDateTimeEdit->setObjectName(QStringLiteral("horizontalLayoutDateTimeEdit"));
    dateTimeEditExpirationDate_ = new QDateTimeEdit(frameExpirationDate);
    dateTimeEditExpirationDate_->setObjectName(QStringLiteral("dateTimeEditExpirationDate"));
    dateTimeEditExpirationDate_->setFixedWidth(300);
    // The date cannot be typed in. It changes through openCalendar or setExpirationDate, both of
    // which end in setDateTime.
    dateTimeEditExpirationDate_->setReadOnly(true);
    dateTimeEditExpirationDate_->setCalendarPopup(true);
    pushButtonOpenCalendar_ = new QPushButton(frameExpirationDate);
    pushButtonOpenCalendar_->setObjectName(QStringLiteral("pushButtonOpenCalendar"));
    pushButtonOpenCalendar_->setMinimumSize(25, 25);
    // Keeps the button out of the tab order and stops a click on it from taking the keyboard
    // focus.
    pushButtonOpenCalendar_->setFocusPolicy(Qt::NoFocus);
    pushButtonOpenCalendar_->setFlat(true);
    pushButtonOpenCalendar_->setIcon(QIcon(QStringLiteral(":/icons/calendrier")));
    pushButtonOpenCalendar_->setStyleSheet(QStringLiteral("outline: none;"));
    horizontalLayoutDateTimeEdit->addWidget(dateTimeEditExpirationDate_);
    horizontalLayoutDateTimeEdit->addWidget(pushButtonOpenCalendar_);
    formLayoutExpirationDate->setWidget(0, QFormLayout::LabelRole, labelExpirationDate_);
    formLayoutExpirationDate->setWidget(1, QFormLayout::LabelRole, labelExpirationInfo_);
    formLayoutExpirationDate->setLayout(2, QFormLayout::LabelRole, horizontalLayoutDateTimeEdit);
    verticalLayoutExpirationDate->addLayout(formLayoutExpirationDate);
    verticalLayoutMain_->addWidget(frameExpirationDate);
    verticalLayoutMain_->addWidget(makeLine(this, "line_3"));

    // Protection.
    frameProtection_ = makeFrame(this, "frameProtection");
    auto* verticalLayoutProtection = new QVBoxLayout(frameProtection_);
    verticalLayoutProtection->setObjectName(QStringLiteral("verticalLayoutProtection"));
    verticalLayoutProtection->setSpacing(3);
    auto* horizontalLayoutProtection = new QHBoxLayout;
    horizontalLayoutProtection->setObjectName(QStringLiteral("horizontalLayoutProtection"));
    label4_ = makeLabel(frameProtection_, "label_4", true, nunito_sheet);
    // The swap in the constructor expects this button in a box layout that is either the frame's
    // own layout or directly inside it; deeper nesting would not be found.
    pushButtonProtection_ = makeToggleSlot(frameProtection_, "pushButtonProtection", toggle_sheet);
    horizontalLayoutProtection->addWidget(label4_);
    horizontalLayoutProtection->addWidget(pushButtonProtection_, 0, Qt::AlignRight);
    verticalLayoutProtection->addLayout(horizontalLayoutProtection);

    auto* verticalLayoutProtectionOptions = new QVBoxLayout;
    verticalLayoutProtectionOptions->setObjectName(QStringLiteral("verticalLayoutProtectionOptions"));
    verticalLayoutProtectionOptions->setSpacing(3);
    verticalLayoutProtectionOptions->setContentsMargins(0, 0, 0, 0);
    // Kept as a member because showProtectionOptions empties and refills this row. The order and
    // the spacer set here last until that first call.
    horizontalLayoutProtectionOptions_ = new QHBoxLayout;
    horizontalLayoutProtectionOptions_->setObjectName(QStringLiteral("horizontalLayoutProtectionOptions"));
    horizontalLayoutProtectionOptions_->setSpacing(3);
    horizontalLayoutProtectionOptions_->setContentsMargins(0, 0, 0, 0);
    // Both radio buttons share the parent frameProtection_, which makes them exclusive: checking
    // one unchecks the other, and both emit toggled.
    radioButtonPasswordProtection_ = new QRadioButton(frameProtection_);
    radioButtonPasswordProtection_->setObjectName(QStringLiteral("radioButtonPasswordProtection"));
    radioButtonPasswordProtection_->setMaximumWidth(100);
    radioButtonSMSProtection_ = new QRadioButton(frameProtection_);
    radioButtonSMSProtection_->setObjectName(QStringLiteral("radioButtonSMSProtection"));
    horizontalLayoutProtectionOptions_->addWidget(radioButtonPasswordProtection_);
    horizontalLayoutProtectionOptions_->addWidget(radioButtonSMSProtection_);
    horizontalLayoutProtectionOptions_->addItem(new QSpacerItem(500, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayoutProtectionOptions->addLayout(horizontalLayoutProtectionOptions_);
    label_ = makeLabel(frameProtection_, "label", false, grey_nunito_sheet);
    verticalLayoutProtectionOptions->addWidget(label_);
    auto* horizontalLayoutPassword = new QHBoxLayout;
    horizontalLayoutPassword->setObjectName(QStringLiteral("horizontalLayoutPassword"));
    horizontalLayoutPassword->setSpacing(7);
    horizontalLayoutPassword->setContentsMargins(0, 0, 0, 0);
    lineEditPassword_ = new QLineEdit(frameProtection_);
    lineEditPassword_->setObjectName(QStringLiteral("lineEditPassword"));
    lineEditPassword_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lineEditPassword_->setFixedWidth(300);
    lineEditPassword_->setStyleSheet(QString::fromLatin1(field_sheet));
    pushButtonGeneratePassword_ = new QPushButton(frameProtection_);
    pushButtonGeneratePassword_->setObjectName(QStringLiteral("pushButtonGeneratePassword"));
    pushButtonGeneratePassword_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pushButtonGeneratePassword_->setFixedSize(30, 30);
    pushButtonGeneratePassword_->setIcon(QIcon(QStringLiteral(":/icons/random_password_32")));
    pushButtonGeneratePassword_->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background-color: lightgrey; }"
        "QPushButton:hover { background-color: lightgrey; }"));
    horizontalLayoutPassword->addWidget(lineEditPassword_, 0, Qt::AlignLeft);
    horizontalLayoutPassword->addWidget(pushButtonGeneratePassword_, 0, Qt::AlignLeft);
    horizontalLayoutPassword->addItem(new QSpacerItem(500, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayoutProtectionOptions->addLayout(horizontalLayoutPassword);
    // One label serves both kinds of protection; its text is switched between the password warning
    // and the SMS hint.
    labelPasswordInfo_ = makeLabel(frameProtection_, "labelPasswordInfo", false, warning_sheet);
    QFont infoFont = labelPasswordInfo_->font();
    infoFont.setPointSize(8);
    labelPasswordInfo_->setFont(infoFont);
    labelPasswordInfo_->setWordWrap(true);
    verticalLayoutProtectionOptions->addWidget(labelPasswordInfo_);
    verticalLayoutProtection->addLayout(verticalLayoutProtectionOptions);
    verticalLayoutMain_->addWidget(frameProtection_);
    verticalLayoutMain_->addWidget(makeLine(this, "line_4"));

    // Download receipt.
    auto* frameDownloadNotification = makeFrame(this, "frameDownloadNotification");
    auto* verticalLayoutDownloadNotification = new QVBoxLayout(frameDownloadNotification);
    verticalLayoutDownloadNotification->setObjectName(QStringLiteral("verticalLayoutDownloadNotification"));
    verticalLayoutDownloadNotification->setSpacing(5);
    auto* horizontalLayoutDownloadNotification = new QHBoxLayout;
    horizontalLayoutDownloadNotification->setObjectName(QStringLiteral("horizontalLayoutDownloadNotification"));
    label5_ = makeLabel(frameDownloadNotification, "label_5", true, nunito_sheet);
    pushButtonDownloadNotification_ =
        makeToggleSlot(frameDownloadNotification, "pushButtonDownloadNotification", toggle_sheet);
    horizontalLayoutDownloadNotification->addWidget(label5_);
    horizontalLayoutDownloadNotification->addWidget(pushButtonDownloadNotification_, 0, Qt::AlignRight);
    verticalLayoutDownloadNotification->addLayout(horizontalLayoutDownloadNotification);
    label2_ = makeLabel(frameDownloadNotification, "label_2", false, grey_nunito_sheet);
    verticalLayoutDownloadNotification->addWidget(label2_);
    verticalLayoutMain_->addWidget(frameDownloadNotification);
    verticalLayoutMain_->addWidget(makeLine(this, "line_5"));

    // Unique download.
    auto* frameSingleDownload = makeFrame(this, "frameSingleDownload");
    auto* verticalLayoutSingleDownload = new QVBoxLayout(frameSingleDownload);
    verticalLayoutSingleDownload->setObjectName(QStringLiteral("verticalLayoutSingleDownload"));
    verticalLayoutSingleDownload->setSpacing(3);
    // Starts from the margins the style provides and changes the bottom one alone.
    auto margins = verticalLayoutSingleDownload->contentsMargins();
    margins.setBottom(15);
    verticalLayoutSingleDownload->setContentsMargins(margins);
    auto* horizontalLayoutSingleDownload = new QHBoxLayout;
    horizontalLayoutSingleDownload->setObjectName(QStringLiteral("horizontalLayoutSingleDownload"));
    label6_ = makeLabel(frameSingleDownload, "label_6", true, nunito_sheet);
    pushButtonSingleDownload_ =
        makeToggleSlot(frameSingleDownload, "pushButtonSingleDownload", single_download_toggle_sheet);
    horizontalLayoutSingleDownload->addWidget(label6_);
    horizontalLayoutSingleDownload->addWidget(pushButtonSingleDownload_, 0, Qt::AlignRight);
    verticalLayoutSingleDownload->addLayout(horizontalLayoutSingleDownload);
    labelSingleDownloadInfo_ = makeLabel(frameSingleDownload, "labelSingleDownloadInfo", false, grey_nunito_sheet);
    // The constructor leaves this warning unhidden; setSingleDownloadAvailable decides whether it
    // shows.
    labelWarningDownloadOnly_ = makeLabel(frameSingleDownload, "labelWarningDownloadOnly", false, warning_sheet);
    // Puts the label back on the default font in place of the one makeLabel gave it.
    labelWarningDownloadOnly_->setFont(QFont());
    labelWarningDownloadOnly_->setMaximumHeight(50);
    verticalLayoutSingleDownload->addWidget(labelSingleDownloadInfo_);
    verticalLayoutSingleDownload->addWidget(labelWarningDownloadOnly_);
    verticalLayoutMain_->addWidget(frameSingleDownload);

    // Takes the spare height, which keeps the sections together at the top.
    verticalLayoutMain_->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Sets the translated texts and needs the widgets from buildForm. The name and password fields are
// not touched, so what the user typed survives a call.
void ConfigurationShareWidget::retranslate() {
    const auto set = [](QLabel* label, const char* key) { label->setText(translate_qstring(QString::fromLatin1(key))); };
    set(labelName_, "TLV2_SHARE_NAME");
    set(labelNameInfo_, "TLV2_SHARE_NAME_INFO");
    set(labelExpirationDate_, "TLV2_EXPIRATION_DATE");
    set(labelExpirationInfo_, "TLV2_EXPIRATION_DATE_INFO");
    set(label4_, "TLV2_PROTECTION");
    set(label_, "TLV2_PROTECTION_PASSWORD_INFO");
    set(labelPasswordInfo_, "TLV2_PROTECTION_PASSWORD_WARNING");
    set(label5_, "TLV2_DOWNLOAD_RECEIPT");
    set(label2_, "TLV2_DOWNLOAD_RECEIPT_INFO");
    set(label6_, "TLV2_UNIQUE_DOWNLOAD");
    set(labelSingleDownloadInfo_, "TLV2_UNIQUE_DOWNLOAD_INFO");
    set(labelWarningDownloadOnly_, "TLV2_UNIQUE_DOWNLOAD_WARNING");
    radioButtonPasswordProtection_->setText(translate_qstring(QStringLiteral("TLV2_PROTECTION_PASSWORD")));
    radioButtonSMSProtection_->setText(translate_qstring(QStringLiteral("TLV2_PROTECTION_SMS")));
    // The width limit depends on the text and has to be computed again after it changes. The SMS
    // button gets its limit in showProtectionOptions, when it is put in the row.
    fitButtonWidth(radioButtonPasswordProtection_);
}

// Resizes the protection frame after its content was shown or hidden. Fixed holds it at the height
// of its content, Preferred lets it grow or shrink; invalidating the main layout makes the
// sections below move accordingly.
void ConfigurationShareWidget::relayoutProtection(QSizePolicy::Policy vertical) {
    frameProtection_->setSizePolicy(QSizePolicy::Expanding, vertical);
    frameProtection_->adjustSize();
    verticalLayoutMain_->invalidate();
    verticalLayoutMain_->update();
}

// Folds the options away without touching the radio buttons or passwordChosen_, so switching
// protection on again returns to the kind chosen last. The password itself does not survive.
void ConfigurationShareWidget::hideProtectionOptions() {
    radioButtonPasswordProtection_->hide();
    radioButtonSMSProtection_->hide();
    label_->hide();
    // Clearing a password that is not empty emits textChanged, so listeners receive
    // passwordChanged with an empty text.
    lineEditPassword_->clear();
    lineEditPassword_->hide();
    labelPasswordInfo_->hide();
    pushButtonGeneratePassword_->hide();
    relayoutProtection(QSizePolicy::Fixed);
}

void ConfigurationShareWidget::onProtectionToggled(bool checked) {
    if (checked) {
        frameProtection_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Uses the availability last stored by setSmsProtectionAvailable, which may have been
        // called while protection was off.
        showProtectionOptions(smsAvailable_);
        relayoutProtection(QSizePolicy::Preferred);
    } else {
        hideProtectionOptions();
    }
}

// Rebuilds the row of radio buttons and selects a kind; it can be called repeatedly. The loop at
// the top deletes layout items, not the widgets they refer to: the buttons belong to
// frameProtection_ and are added again below, while the old spacers go.
void ConfigurationShareWidget::showProtectionOptions(bool smsAvailable) {
    while (QLayoutItem* item = horizontalLayoutProtectionOptions_->takeAt(0)) delete item;
    horizontalLayoutProtectionOptions_->setSpacing(5);
    horizontalLayoutProtectionOptions_->setContentsMargins(0, 0, 0, 0);

    fitButtonWidth(radioButtonPasswordProtection_);
    horizontalLayoutProtectionOptions_->addWidget(radioButtonPasswordProtection_, 0, Qt::AlignLeft);
    // Connecting again on a later call would run the handler twice per change. The connection has
    // to exist before setChecked below, which counts on the handler to update the fields.
    if (!passwordRadioConnected_) {
        connect(radioButtonPasswordProtection_, &QAbstractButton::toggled, this,
                &ConfigurationShareWidget::onPasswordProtectionToggled);
        passwordRadioConnected_ = true;
    }
    radioButtonPasswordProtection_->show();

    if (smsAvailable) {
        fitButtonWidth(radioButtonSMSProtection_);
        horizontalLayoutProtectionOptions_->addWidget(radioButtonSMSProtection_, 0, Qt::AlignLeft);
        if (!smsRadioConnected_) {
            connect(radioButtonSMSProtection_, &QAbstractButton::toggled, this,
                    &ConfigurationShareWidget::onSMSProtectionToggled);
            smsRadioConnected_ = true;
        }
        // A spacer of fixed width after the two buttons holds them together on the left.
        horizontalLayoutProtectionOptions_->addItem(new QSpacerItem(500, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
        radioButtonSMSProtection_->show();
    } else {
        radioButtonSMSProtection_->hide();
    }

    // SMS is preselected when it is available and the password was not the last choice. If the
    // button was unchecked, its handler hides the password fields and sets the hint. If it was
    // already checked, no toggled signal follows, but the fields are still hidden from
    // hideProtectionOptions and the hint still holds the SMS text.
    if (smsAvailable && !passwordChosen_) {
        radioButtonSMSProtection_->setChecked(true);
    } else {
        // Set directly, because the password button may already be checked, and then its handler
        // does not run to replace the text.
        if (!smsAvailable)
            labelPasswordInfo_->setText(translate_qstring(QStringLiteral("TLV2_PROTECTION_PASSWORD_WARNING")));
        // Losing SMS while it is selected checks this button, and the handler sets
        // passwordChosen_. If SMS comes back later, the condition above fails and the password
        // stays selected.
        radioButtonPasswordProtection_->setChecked(true);
        // Shown explicitly for the same reason: after hideProtectionOptions these are hidden, and
        // a button that is already checked sends no signal to bring them back.
        label_->show();
        lineEditPassword_->show();
        pushButtonGeneratePassword_->show();
    }
    labelPasswordInfo_->show();
    relayoutProtection(QSizePolicy::Preferred);
}

void ConfigurationShareWidget::onPasswordProtectionToggled(bool checked) {
    // Switching kinds also sends toggled(false) from the button being left; the handler of the
    // newly checked one does the work.
    if (!checked) return;
    passwordChosen_ = true;
    labelPasswordInfo_->setText(translate_qstring(QStringLiteral("TLV2_PROTECTION_PASSWORD_WARNING")));
    label_->show();
    lineEditPassword_->show();
    pushButtonGeneratePassword_->show();
}

// Hides the password field without clearing it, so returning to password protection brings back
// the same text. Clearing happens when protection is switched off.
void ConfigurationShareWidget::onSMSProtectionToggled(bool checked) {
    if (!checked) return;
    passwordChosen_ = false;
    labelPasswordInfo_->setText(translate_qstring(QStringLiteral("TLV2_PROTECTION_SMS_INFO")));
    label_->hide();
    lineEditPassword_->hide();
    pushButtonGeneratePassword_->hide();
}

// Limits the button to what its text needs, so the row does not stretch it. With a text 60 wide, a
// label spacing of 6 and a font height of 16, the limit is 60 + 6 + 16 + 10 = 92 pixels. Call it
// again after a change of text or font.
void ConfigurationShareWidget::fitButtonWidth(QAbstractButton* button) {
    const QFontMetrics metrics(button->font());
    const int width = metrics.horizontalAdvance(button->text()) +
                      button->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button) +
                      metrics.height() + 10;
    button->setMaximumWidth(width);
}

void ConfigurationShareWidget::openCalendar() {
    CustomDateTimeDialog dialog(this);
    // A cancelled dialog leaves the date as it is. An accepted one goes through setDateTime, so
    // expirationDateChanged follows if the value differs.
    if (dialog.exec() == QDialog::Accepted) dateTimeEditExpirationDate_->setDateTime(dialog.dateTime());
}

// Sets the display format along with the value, day before month: day 5 of month 3 reads 05/03.
// Listeners of expirationDateChanged are notified as for a choice in the calendar.
void ConfigurationShareWidget::setExpirationDate(const QDateTime& dateTime) {
    dateTimeEditExpirationDate_->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
    dateTimeEditExpirationDate_->setDateTime(dateTime);
}

void ConfigurationShareWidget::setGeneratePasswordIcon(const QIcon& icon) {
    pushButtonGeneratePassword_->setIcon(icon);
}

// Disabling the toggle does not uncheck it: a single download option that was on stays checked and
// emits no signal.
void ConfigurationShareWidget::setSingleDownloadAvailable(bool available) {
    singleDownloadToggle_->setEnabled(available);
    labelWarningDownloadOnly_->setVisible(!available);
}

// Stores the availability for later openings and refreshes the part at once. It asks
// protectionToggle_, since the hidden push button behind it does not follow the user's clicks.
// With protection off it folds the options again, which also clears the password field.
void ConfigurationShareWidget::setSmsProtectionAvailable(bool available) {
    smsAvailable_ = available;
    if (protectionToggle_->isChecked())
        showProtectionOptions(available);
    else
        hideProtectionOptions();
}

// An empty text hides the message and gives its room back to the form.
void ConfigurationShareWidget::showOptionsError(const QString& text) {
    labelOptionsError_->setText(text);
    labelOptionsError_->setVisible(!text.isEmpty());
}

// Puts a ToggleButton where the given button stands and keeps that button as a hidden relay. The
// caller must have connected or must connect to the button's toggled signal, not to its checked
// state, which stays as it was at the swap. A null button gives a null result.
ToggleButton* ConfigurationShareWidget::replaceWithToggleButton(QPushButton* button) {
    if (!button) return nullptr;
    QWidget* parent = button->parentWidget();
    auto* toggle = new ToggleButton(parent);
    toggle->setGeometry(button->geometry());
    toggle->setText(button->text());
    // The state is copied before the connection below exists, so the copy itself is not reported
    // as a change.
    toggle->setChecked(button->isChecked());
    toggle->setStyleSheet(button->styleSheet());
    // The new widget is inserted without the alignment the button had. A parent with no layout
    // leaves the toggle at the geometry copied above.
    if (parent && parent->layout()) replaceWidgetInBoxLayout(parent->layout(), button, toggle);
    // Connects signal to signal: a click on the toggle makes the button emit toggled with the same
    // value, which reaches everything connected to it in the constructor. Deleting the button
    // would cut that path.
    connect(toggle, &QAbstractButton::toggled, button, &QAbstractButton::toggled);
    button->hide();
    toggle->show();
    return toggle;
}
