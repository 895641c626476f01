/*
 * Builds the upload-link form in code and turns its buttons into signals, leaving the requests to
 * the platform to whoever receives them. The form starts with its actions disabled; setLink fills
 * in the folder, the address and the expiry date, and enables the actions if a link exists. link_
 * keeps what setLink received, so that requestSave can send it back with just the date changed.
 * Unfolding the options changes the height needed, so resize() refits the enclosing window
 * afterwards.
 */
#include "gui/sharing/uploadlinkwidget.h"

#include "database/configurationmanager.h"
#include "database/serverconfig.h"
#include "gui/sharing/customdatetimedialog.h"
#include "gui/sharing/link_resources.h"
#include "gui/sharing/linkitemwidget.h"
#include "gui/sharing/sharelinkemailwidget.h"

#include <QDateTimeEdit>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Latest expiry the form accepts, counted from the widget's creation. The controller sets its
// default date earlier with the same number of days, so that date still fits under this limit.
constexpr int expiry_days = 30;

const char* const side_button_style =
    "QToolButton { background: #D73F3F; border: none; %1: 1px solid #B22222; border-radius: 0px 1px 1px 0px; }"
    "QToolButton:hover { background: #C9302C; }"
    "QToolButton:pressed { background: #B22222; }"
    "QToolButton:disabled { background: #A1A1A1; }";

// border_side replaces the %1 of the sheet: "border-right" yields a 1px line on the right edge,
// and since it follows border: none it overrides that rule for the one side.
QToolButton* side_button(QWidget* parent, const char* name, const char* icon, const char* border_side) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(42, 32);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(20, 20));
    button->setStyleSheet(QString::fromLatin1(side_button_style).arg(QString::fromLatin1(border_side)));
    return button;
}

// Serves two purposes: the start of the displayed address and the platform name sent along for the
// e-mail.
QString base_url() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    return QString::fromStdString(config.get_base_url());
}

}  // namespace

UploadLinkWidget::UploadLinkWidget(QWidget* parent)
    : CustomWidget(parent), maximum_(QDateTime::currentDateTime().addDays(expiry_days)) {
    // Comes before the icons are loaded from their resource paths: a QPixmap reads its file at
    // once and would stay empty if the resource were registered later.
    register_link_resources();
    if (objectName().isEmpty()) setObjectName(QStringLiteral("UploadLinkWidget"));
    // The qualification is needed because this class's own resize(), which takes no arguments,
    // hides the QWidget overloads.
    QWidget::resize(486, 351);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

    // The outer layout has two parts: the address with its warning on top, and below it a scroll
    // area that, with a stretch of 1, takes the spare height.
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(20);
    verticalLayout->setContentsMargins(16, 16, 16, 16);

    auto* verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(4);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addLayout(verticalLayout_2);

    auto* linkFrame = new QFrame(this);
    // The sheet below selects by this name, which limits the border to this frame. A rule for
    // QFrame would also reach the labels inside, as QLabel derives from it.
    linkFrame->setObjectName(QStringLiteral("linkFrame"));
    linkFrame->setFrameShape(QFrame::Box);
    linkFrame->setStyleSheet(QStringLiteral("#linkFrame { border-radius: 2px; border: 1px solid #CCC; }"));
    verticalLayout_2->addWidget(linkFrame);
    auto* horizontalLayout_2 = new QHBoxLayout(linkFrame);
    // Without spacing or margins the two side buttons sit flush against each other and the frame.
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    auto* horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setSpacing(4);
    horizontalLayout_4->setContentsMargins(4, 1, 0, 1);
    horizontalLayout_2->addLayout(horizontalLayout_4);
    auto* shield = new QLabel(linkFrame);
    shield->setObjectName(QStringLiteral("label"));
    shield->setMaximumSize(20, 20);
    shield->setPixmap(QPixmap(QStringLiteral(":/icons/shield")));
    // Scales the pixmap to the label, whose size is capped at 20 by 20, whatever the size of the
    // icon file.
    shield->setScaledContents(true);
    horizontalLayout_4->addWidget(shield);
    linkTxt_ = new QLineEdit(linkFrame);
    linkTxt_->setObjectName(QStringLiteral("linkTxt"));
    linkTxt_->setStyleSheet(QStringLiteral("border:none"));
    // Read-only and not disabled, so the address can still be selected and copied by hand.
    linkTxt_->setReadOnly(true);
    linkTxt_->setProperty("class", QStringLiteral("Body"));
    horizontalLayout_4->addWidget(linkTxt_);
    emailBtn_ = side_button(linkFrame, "emailBtn", ":/icons/email", "border-right");
    horizontalLayout_2->addWidget(emailBtn_);
    linkBtn_ = side_button(linkFrame, "linkBtn", ":/icons/copy", "border-left");
    horizontalLayout_2->addWidget(linkBtn_);

    auto* horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    verticalLayout_2->addLayout(horizontalLayout_3);
    auto* info = new QLabel(this);
    info->setObjectName(QStringLiteral("label_3"));
    info->setMaximumSize(24, 24);
    info->setPixmap(QPixmap(QStringLiteral(":/icons/info-active")));
    info->setScaledContents(true);
    info->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    horizontalLayout_3->addWidget(info);
    auto* warning = new QLabel(this);
    warning->setObjectName(QStringLiteral("label_2"));
    QFont small = warning->font();
    small.setPointSize(8);
    small.setBold(false);
    warning->setFont(small);
    warning->setTextFormat(Qt::AutoText);
    warning->setWordWrap(true);
    warning->setProperty("class", QStringLiteral("Caption"));
    warning->setText(QStringLiteral("<html><head/><body><p>Toutes les personnes disposant du lien pourront envoyer "
                                    "des fichiers dans ce dossier.</p></body></html>"));
    horizontalLayout_3->addWidget(warning);

    auto* scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    scrollArea->setMinimumHeight(40);
    scrollArea->setStyleSheet(QStringLiteral("#scrollArea { border-radius: 2px; border: 1px solid #ECECEC; }"));
    // The contents follow the size of the scroll area, so the geometry given to them below is no
    // more than a starting size.
    scrollArea->setWidgetResizable(true);
    verticalLayout->addWidget(scrollArea, 1);
    // Created without a parent: the scroll area becomes its owner in setWidget(), once the
    // contents are complete.
    auto* contents = new QWidget();
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    contents->setGeometry(0, 0, 452, 231);
    contents->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* verticalLayout_4 = new QVBoxLayout(contents);
    verticalLayout_4->setSpacing(0);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    // setLink adds its row to this layout. The expanding spacer after it takes the spare height,
    // which keeps the row at the top and the options at the bottom.
    docList_ = new QVBoxLayout();
    docList_->setObjectName(QStringLiteral("docList"));
    docList_->setSpacing(0);
    verticalLayout_4->addLayout(docList_);
    verticalLayout_4->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* verticalLayout_3 = new QVBoxLayout();
    verticalLayout_3->setSpacing(8);
    verticalLayout_4->addLayout(verticalLayout_3);
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(0);
    verticalLayout_3->addLayout(horizontalLayout);
    auto* options = new QLabel(QStringLiteral("Options"), contents);
    options->setObjectName(QStringLiteral("label_4"));
    options->setProperty("class", QStringLiteral("Body"));
    horizontalLayout->addWidget(options);
    optionBtn_ = new QToolButton(contents);
    optionBtn_->setObjectName(QStringLiteral("optionBtn"));
    optionBtn_->setText(QStringLiteral("^"));
    optionBtn_->setStyleSheet(QStringLiteral("border:none"));
    optionBtn_->setCheckable(true);
    // One icon with two files: the button shows expand while unchecked and collapse while checked,
    // with no code to swap them.
    QIcon fold;
    fold.addFile(QStringLiteral(":/Components/expand"), QSize(), QIcon::Normal, QIcon::Off);
    fold.addFile(QStringLiteral(":/Components/collapse"), QSize(), QIcon::Normal, QIcon::On);
    optionBtn_->setIcon(fold);
    horizontalLayout->addWidget(optionBtn_);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    frame_ = new QFrame(contents);
    frame_->setObjectName(QStringLiteral("frame"));
    frame_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    frame_->setStyleSheet(QStringLiteral("#frame { border-top: 1px solid #E3E3E3; }"));
    frame_->setFrameShape(QFrame::StyledPanel);
    frame_->setFrameShadow(QFrame::Raised);
    verticalLayout_3->addWidget(frame_);
    auto* verticalLayout_6 = new QVBoxLayout(frame_);
    verticalLayout_6->setContentsMargins(0, 0, 0, 0);
    auto* optionLayout = new QFormLayout();
    optionLayout->setObjectName(QStringLiteral("optionLayout"));
    optionLayout->setContentsMargins(0, 16, 0, 0);
    verticalLayout_6->addLayout(optionLayout);
    auto* horizontalLayout_DateTime = new QHBoxLayout();
    horizontalLayout_DateTime->setSpacing(5);
    optionLayout->setLayout(1, QFormLayout::FieldRole, horizontalLayout_DateTime);
    auto* expiryLabel = new QLabel(QStringLiteral("Date d'expiration du lien"), frame_);
    expiryLabel->setObjectName(QStringLiteral("label_6"));
    expiryLabel->setProperty("class", QStringLiteral("Body"));
    horizontalLayout_DateTime->addWidget(expiryLabel);
    expiration_ = new QDateTimeEdit(frame_);
    expiration_->setObjectName(QStringLiteral("dateTimeEdit_ExpirationDate"));
    expiration_->setMinimumWidth(150);
    expiration_->setMaximumWidth(300);
    QFont field = expiration_->font();
    field.setPointSize(9);
    field.setBold(false);
    expiration_->setFont(field);
    // The date cannot be typed; it changes through setLink and the calendar dialog. The drop-down
    // of the field is given zero width further down, which leaves openCalendar_ as the visible way
    // in.
    expiration_->setReadOnly(true);
    expiration_->setCalendarPopup(true);
    horizontalLayout_DateTime->addWidget(expiration_);
    openCalendar_ = new QPushButton(frame_);
    openCalendar_->setObjectName(QStringLiteral("pushButton_OpenCalendar"));
    openCalendar_->setFixedSize(25, 25);
    openCalendar_->setFocusPolicy(Qt::NoFocus);
    openCalendar_->setIcon(QIcon(QStringLiteral(":/icons/calendrier")));
    openCalendar_->setFlat(true);
    openCalendar_->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; outline: none; background: transparent; }"
        "QPushButton:hover { background: #F1F1F1; } QPushButton:pressed { background: #E0E0E0; }"));
    horizontalLayout_DateTime->addWidget(openCalendar_);
    saveBtn_ = new QPushButton(QStringLiteral("Sauvegarder"), frame_);
    saveBtn_->setObjectName(QStringLiteral("saveBtn"));
    saveBtn_->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 2.5px 10px; border-radius: 10px; background: #D73F3F; color: white; font-weight: bold;"
        " font-size: 14px; height: 20px; line-height: 20px; }"
        "QPushButton:hover { background: #C9302C; } QPushButton:pressed { background: #B22222; }"
        "QPushButton:disabled { background: #A1A1A1; color: white; }"));
    verticalLayout_6->addWidget(saveBtn_, 0, Qt::AlignRight);
    // A direct connection, so the frame has already been shown or hidden when the queued resize()
    // connected below measures the window.
    connect(optionBtn_, &QToolButton::toggled, frame_, &QWidget::setVisible);
    // Called after the contents have their layout: QScrollArea needs it in place at this point to
    // show and size the widget properly.
    scrollArea->setWidget(contents);

    // Set before any date arrives, because QDateTimeEdit cuts later values down to its maximum,
    // whether they come from setLink or from the calendar dialog.
    expiration_->setMaximumDateTime(maximum_);
    expiration_->setDisplayFormat(QStringLiteral("dd/MM/yyyy hh:mm"));
    expiration_->setStyleSheet(QStringLiteral("QDateTimeEdit::drop-down {    width: 0px;    border: none;}"));

    // Replaces the icons given by side_button with ones coloured white for the red background,
    // made at 30 by 30 and shown at 20 by 20.
    emailBtn_->setIcon(QIcon(ShareLinkEmailWidget::colorizeSvg(QStringLiteral(":/icons/email"), QColor("#FFFFFF"), 30, 30)));
    linkBtn_->setIcon(QIcon(ShareLinkEmailWidget::colorizeSvg(QStringLiteral(":/icons/copy"), QColor("#FFFFFF"), 30, 30)));

    connect(linkBtn_, &QToolButton::clicked, this, &UploadLinkWidget::requestLinkCopy);
    connect(emailBtn_, &QToolButton::clicked, this, &UploadLinkWidget::sendEmail);
    connect(saveBtn_, &QPushButton::clicked, this, &UploadLinkWidget::requestSave);
    connect(openCalendar_, &QPushButton::clicked, this, &UploadLinkWidget::onOpenCalendarClicked);
    // Queued, so that the window is measured after the click has been handled and the frame's
    // visibility has changed. Without a parent there is no surrounding dialog to refit.
    if (parentWidget()) connect(optionBtn_, &QToolButton::toggled, this, &UploadLinkWidget::resize, Qt::QueuedConnection);
    optionBtn_->setChecked(false);
    // A new button is already unchecked, so the setChecked(false) above emits no toggled signal
    // and the frame has to be hidden explicitly.
    frame_->setVisible(false);
    // Nothing to copy, mail or save until the platform has made the link.
    setActionsEnabled(false);
}

UploadLinkWidget::~UploadLinkWidget() = default;

// Covers the three actions that need an existing link. The options button and the calendar stay
// usable without one.
void UploadLinkWidget::setActionsEnabled(bool enabled) {
    linkBtn_->setEnabled(enabled);
    emailBtn_->setEnabled(enabled);
    saveBtn_->setEnabled(enabled);
}

// Adds a row for the folder at each call and removes none, so a second call would list the folder
// again; the controller calls it once for the loading that follows each openDialog.
void UploadLinkWidget::setLink(const UploadLink& link) {
    auto* row = new LinkItemWidget(docList_->parentWidget());
    row->setItem(link.local_folder, false, QString(), false);
    row->setRemovable(false);
    docList_->addWidget(row);
    link_ = link;
    // The key decides, not the id: an empty one leaves the address blank and the actions off. With
    // the key ab12 the text is the base address followed by /ul/ab12.
    const bool made = !link.key.isEmpty();
    linkTxt_->setText(made ? base_url() + QStringLiteral("/ul/") + link.key : QString());
    // Setting the text leaves the cursor at its end; moving it to 0 shows a long address from its
    // beginning.
    linkTxt_->setCursorPosition(0);
    expiration_->setDateTime(link.expiration_date);
    setActionsEnabled(made);
    resize();
}

void UploadLinkWidget::requestLinkCopy() { emit linkCopyRequested(linkTxt_->text()); }

// The first argument is the base address, which the controller puts in square brackets at the
// start of the subject.
void UploadLinkWidget::sendEmail() { emit sendEmailRequested(base_url(), linkTxt_->text()); }

// The id and key go back as setLink received them, so the receiver knows which link to change.
// Unchecking the options button folds the frame and, through the queued connection, refits the
// window.
void UploadLinkWidget::requestSave() {
    link_.expiration_date = expiration_->dateTime();
    optionBtn_->setChecked(false);
    emit saveRequested(link_);
}

// The dialog is modal and lives on the stack. An accepted date goes into the field and not into
// link_, so nothing is sent until requestSave; a cancelled dialog changes nothing.
void UploadLinkWidget::onOpenCalendarClicked() {
    CustomDateTimeDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) expiration_->setDateTime(dialog.dateTime());
}

// Fits the height of the enclosing window to its contents and keeps the width the user had. A
// window 600 wide whose contents ask for 486 by 300 becomes 486 by 300 in adjustSize() and then
// 600 by 300.
void UploadLinkWidget::resize() {
    QWidget* top = window();
    if (!top) return;
    const int kept = top->width();
    top->adjustSize();
    top->resize(kept, top->height());
}
