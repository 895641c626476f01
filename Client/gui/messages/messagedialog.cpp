/*
 * Builds a frameless modal message window and keeps its details area folded or open. The
 * constructor creates the widgets, then fills in icon, title, message and button labels and shows
 * the requested buttons. Folding has a single source of truth, the checked state of the Details
 * button: the methods that change details set that state and then let updateDetails() bring the
 * scroll area, the button and the window size into line with it.
 */
#include "gui/messages/messagedialog.h"

#include "gui/foundation/gui_text.h"
#include "gui/messages/messages_resources.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace {

struct type_look {
    const char* icon;
    const char* title_key;
};

// Indexed by the message type, so the order must stay information 0, alert 1, error 2.
const type_look looks[] = {
    {":/icons/info", "POPUP_INFO"},
    {":/icons/warning", "POPUP_ALERT"},
    {":/icons/error", "POPUP_ERROR"},
};

QPushButton* make_button(QWidget* parent, const char* name, const char* style_class) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setProperty("class", QLatin1String(style_class));
    return button;
}

}  // namespace

MessageDialog::MessageDialog(char type, const int& buttons, QString text, QWidget* parent)
    : StyleSheetDialog(parent, {Qt::WA_DeleteOnClose}, Qt::WindowFlags()) {
    register_messages_resources();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setModal(true);
    // Creates the widgets that the rest of the constructor fills; used earlier, their pointers
    // would still be null.
    buildForm();
    // No title of its own: the desktop names the product.
    setWindowTitle(QString());

    // Engine paths and platform names end up here: never read as markup.
    message_->setText(text);

    // A type outside 0 to 2 keeps the warning icon set in buildForm() and gets no title; the check
    // also keeps the index inside the table.
    if (type >= 0 && type < 3) {
        icon_->setPixmap(QPixmap(QLatin1String(looks[int(type)].icon)));
        title_->setText(gui_text(looks[int(type)].title_key));
    }

    ok_button_->setText(gui_text("MSGBOX_OK"));
    continue_button_->setText(gui_text("MSGBOX_CONTINUE"));
    cancel_button_->setText(gui_text("MSGBOX_CANCEL"));
    detail_button_->setText(gui_text("MSGBOX_DETAILS"));

    // The buttons are a bit mask: 3 is ok | cancel, which shows OK and Cancel and hides Continue.
    ok_button_->setVisible(buttons & ok);
    cancel_button_->setVisible(buttons & cancel);
    continue_button_->setVisible(buttons & continue_on);

    // Qt calls slots in the order of connection, so on a click the scroll area is first shown by
    // the connection made in buildForm(), and then this slot hides the button and resizes the
    // window.
    connect(detail_button_, &QPushButton::clicked, this, &MessageDialog::updateDetails);
    // Starts folded and without a Details button until a caller supplies details.
    setDetails(QString());
}

void MessageDialog::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("MessageBox"));
    resize(360, 287);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(360, 0);

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    frame_ = new QFrame(this);
    frame_->setObjectName(QStringLiteral("frame"));
    frame_->setFrameShape(QFrame::Panel);
    frame_->setFrameShadow(QFrame::Raised);
    grid->addWidget(frame_, 0, 0);

    auto* column = new QVBoxLayout(frame_);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(17);
    column->setContentsMargins(20, 20, 20, 20);

    auto* heading = new QHBoxLayout();
    heading->setObjectName(QStringLiteral("horizontalLayout_3"));
    icon_ = new QLabel(frame_);
    icon_->setObjectName(QStringLiteral("icon"));
    icon_->setMinimumSize(30, 30);
    icon_->setMaximumSize(30, 30);
    icon_->setScaledContents(true);
    icon_->setPixmap(QPixmap(QStringLiteral(":/icons/warning")));
    icon_->setAlignment(Qt::AlignVCenter);
    heading->addWidget(icon_);
    title_ = new QLabel(frame_);
    title_->setObjectName(QStringLiteral("title"));
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title_->setTextFormat(Qt::PlainText);
    title_->setProperty("class", QStringLiteral("Heading2"));
    heading->addWidget(title_);
    heading->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(heading);

    message_ = new QLabel(frame_);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setProperty("class", QStringLiteral("Body"));
    column->addWidget(message_);

    scroll_area_ = new QScrollArea(frame_);
    scroll_area_->setObjectName(QStringLiteral("scrollArea"));
    scroll_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area_->setWidgetResizable(true);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto* contents = new QWidget();
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    contents->setGeometry(0, 0, 316, 105);
    contents->setMinimumSize(0, 0);
    auto* details_column = new QVBoxLayout(contents);
    details_column->setObjectName(QStringLiteral("verticalLayout"));
    details_column->setSpacing(0);
    details_column->setContentsMargins(0, 0, 0, 0);
    detail_text_ = new QTextBrowser(contents);
    detail_text_->setObjectName(QStringLiteral("detailText"));
    detail_text_->setFrameShape(QFrame::NoFrame);
    detail_text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detail_text_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    details_column->addWidget(detail_text_);
    scroll_area_->setWidget(contents);
    column->addWidget(scroll_area_);

    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ok_button_ = make_button(frame_, "okBtn", "Button primary small");
    ok_button_->setMaximumHeight(22);
    row->addWidget(ok_button_);
    continue_button_ = make_button(frame_, "continueBtn", "Button primary small");
    row->addWidget(continue_button_);
    cancel_button_ = make_button(frame_, "cancelBtn", "Button secondary small");
    cancel_button_->setMaximumHeight(22);
    row->addWidget(cancel_button_);
    detail_button_ = make_button(frame_, "detailBtn", "Button secondary small");
    // Checkable so that the button itself remembers whether the details are unfolded;
    // updateDetails() reads that state.
    detail_button_->setCheckable(true);
    row->addWidget(detail_button_);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(row);

    column->setStretch(1, 1);
    // Item 2 is the scroll area. Against the stretch of 1 for the message, this one gives the
    // unfolded details practically all the spare height.
    column->setStretch(2, 999999999);

    // OK and Continue both accept, so the result code alone cannot tell which of them was pressed.
    connect(ok_button_, &QPushButton::clicked, this, &QDialog::accept);
    connect(continue_button_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(detail_button_, &QPushButton::clicked, scroll_area_, &QWidget::setVisible);
}

void MessageDialog::setAnswerTexts(const QString& accept, const QString& reject) {
    ok_button_->setText(accept);
    // buildForm() limits OK and Cancel to a height of 22 pixels; the limit is lifted here so that
    // the replacement texts are not held to it.
    ok_button_->setMaximumHeight(QWIDGETSIZE_MAX);
    cancel_button_->setText(reject);
    cancel_button_->setMaximumHeight(QWIDGETSIZE_MAX);
}

void MessageDialog::setDetails(const QString& details) {
    detail_text_->setPlainText(details);
    // Setting the state in code does not emit clicked, so neither click connection runs and
    // updateDetails() has to be called explicitly below. New details therefore come up folded,
    // even if earlier ones were open.
    detail_button_->setChecked(false);
    detail_button_->setVisible(!details.isEmpty());
    updateDetails();
}

void MessageDialog::unfoldDetails() {
    // Without details there is nothing to unfold, and a checked button would open an empty area.
    if (detail_text_->toPlainText().isEmpty()) return;
    detail_button_->setChecked(true);
    // Sized once the dialog has its style, as a press of the button would be.
    if (isVisible())
        updateDetails();
    else
        QTimer::singleShot(0, this, &MessageDialog::updateDetails);
}

void MessageDialog::updateDetails() {
    if (detail_button_->isChecked()) {
        scroll_area_->show();
        // Unfolded for the rest of the dialog's life.
        detail_button_->hide();
    } else {
        scroll_area_->hide();
    }
    // Fits the window to its content after either change; the minimum width of 360 set in
    // buildForm() still holds.
    adjustSize();
}
