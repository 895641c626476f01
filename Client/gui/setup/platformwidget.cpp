/*
 * Lays out the page as an illustration beside a column with the form, and turns the two buttons'
 * clicks into signals without judging the address. One label under the address field serves both
 * the error text and the sign-in link. Its text format is the state that tells them apart: plain
 * text for an error or nothing, rich text for a link. The methods that write the label set the
 * format before the text, and clearing the link relies on it.
 */
#include "gui/setup/platformwidget.h"

#include "gui/foundation/gui_text.h"
#include "gui/setup/setup_form_parts.h"
#include "gui/setup/setup_resources.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSvgWidget>
#include <QUrl>
#include <QVBoxLayout>

PlatformWidget::PlatformWidget(QWidget* parent) : CustomWidget(parent) {
    // Comes before the ":/icons/" paths below are loaded: an image whose resource is not
    // registered yet would stay blank.
    register_setup_page_resources();
    // A name the base class may have set is kept.
    if (objectName().isEmpty()) setObjectName("PlatformWidget");
    resize(514, 400);
    setMinimumSize(514, 400);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* row = new QHBoxLayout(this);
    row->setObjectName("horizontalLayout");
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);

    auto* picture = new QSvgWidget(this);
    picture->setObjectName("svgWidget");
    picture->setFixedSize(352, 432);
    // The fixed size above already sets both minimum and maximum, so the stretch factors cannot
    // enlarge the picture.
    QSizePolicy pictureSizing(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pictureSizing.setHorizontalStretch(1);
    pictureSizing.setVerticalStretch(1);
    picture->setSizePolicy(pictureSizing);
    picture->setContentsMargins(0, 0, 0, 0);
    picture->load(QStringLiteral(":/icons/configuration_illustration"));
    row->addWidget(picture);

    // Made without a parent; the row takes ownership when the column is added to it.
    auto* column = new QVBoxLayout();
    column->setObjectName("verticalLayout_3");
    auto* frame = new QFrame(this);
    frame->setObjectName("frame");
    frame->setMinimumSize(302, 382);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    column->addWidget(frame);
    row->addLayout(column);

    auto* content = new QVBoxLayout(frame);
    content->setObjectName("verticalLayout_2");
    content->setContentsMargins(10, 20, 40, 20);

    auto* logo = new QLabel(frame);
    logo->setObjectName("logoLabel");
    logo->setMaximumSize(150, 50);
    logo->setPixmap(QPixmap(QStringLiteral(":/icons/logo-24")));
    logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    content->addWidget(logo);

    QLabel* title = makeTextLabel(frame, "title", "WIZZARD_PLATFORM_CONFIGURE", "Heading1");
    title->setMaximumHeight(32);
    title->setStyleSheet(QStringLiteral("font-size: 1.5em;"));
    content->addWidget(title);
    addSpacer(content, 25, 30);

    QLabel* description = makeTextLabel(frame, "desc", "WIZZARD_PLATFORM_DESC", "Body");
    description->setMaximumHeight(80);
    description->setWordWrap(true);
    content->addWidget(description);
    addSpacer(content, 25, 5);

    // The frame owns the widgets made on it, so the fields are plain pointers that are never
    // deleted here. Creation order is also the default Tab order: proxy button, address, connect
    // button.
    proxyBtn = new QPushButton(gui_text("WIZZARD_PLATFORM_PROXY_BTN"), frame);
    proxyBtn->setObjectName("proxyBtn");
    proxyBtn->setMaximumHeight(24);
    proxyBtn->setStyleSheet(QStringLiteral("font-size: 14px;"));
    proxyBtn->setFlat(true);
    proxyBtn->setDefault(false);
    // Push buttons in a dialog are auto-default unless told otherwise: with the focus here, Enter
    // would open the proxy settings instead of connecting.
    proxyBtn->setAutoDefault(false);
    setStyleClass(proxyBtn, "Button secondary small");
    content->addWidget(proxyBtn, 0, Qt::AlignRight);
    // Gives its room to a message of several lines under the address, so that nothing is cut.
    content->addItem(new QSpacerItem(25, 45, QSizePolicy::Minimum, QSizePolicy::Preferred));

    content->addWidget(makeTextLabel(frame, "addrLbl", "WIZZARD_PLATFORM_ADDR", "Body2_sb"));

    addrInput = new QLineEdit(frame);
    addrInput->setObjectName("addrInput");
    addrInput->setMinimumHeight(32);
    addrInput->setMaximumHeight(32);
    addrInput->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addrInput->setPlaceholderText(gui_text("WIZZARD_PLATFORM_PLACE_HOLDER"));
    setStyleClass(addrInput, "LineInput");
    content->addWidget(addrInput);

    errorMsg = new QLabel(frame);
    errorMsg->setObjectName("errorMsg");
    errorMsg->setTextFormat(Qt::PlainText);
    errorMsg->setWordWrap(true);
    // With this off, a click on a link emits linkActivated, which the next line uses to copy the
    // link instead of opening it.
    errorMsg->setOpenExternalLinks(false);
    connect(errorMsg, &QLabel::linkActivated, this, &PlatformWidget::copySignInLink);
    setStyleClass(errorMsg, "ErrorMessage");
    content->addWidget(errorMsg);
    addSpacer(content, 25, 15);

    connectBtn = new QPushButton(gui_text("WIZZARD_PLATFORM_CONNECT"), frame);
    connectBtn->setObjectName("connectBtn");
    connectBtn->setMaximumHeight(30);
    connectBtn->setFlat(true);
    // Enter anywhere in the setup dialog presses it.
    connectBtn->setDefault(true);
    connectBtn->setAutoDefault(true);
    setStyleClass(connectBtn, "Button primary");
    content->addWidget(connectBtn, 0, Qt::AlignRight);
    // Takes the height left over, so the form stays together at the top when the page grows.
    addSpacer(content, 20, 25, true);

    connect(proxyBtn, &QPushButton::clicked, this, &PlatformWidget::proxyButtonClicked);
    // Goes through a slot of the page, since the outgoing signal carries the typed text and a
    // click does not.
    connect(connectBtn, &QPushButton::clicked, this, &PlatformWidget::requestConnection);
}

// Sends the text as typed, blanks included; trimming and checking are up to the receiver. The page
// does not know whether a sign-in is running: the same signal starts one or cancels it.
void PlatformWidget::requestConnection() { emit connectionButtonClicked(addrInput->text()); }

// Puts back the plain format and the mouse-only link flags that a sign-in link may have replaced;
// otherwise an error holding "<" could be read as markup. An empty text clears the label.
void PlatformWidget::setErrorMessage(QString error) {
    errorMsg->setTextFormat(Qt::PlainText);
    errorMsg->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    errorMsg->setText(error);
}

void PlatformWidget::showSignInLink(const QString& text, const QString& url) {
    // The whole link holds a long query; its start is enough to recognise it.
    const QUrl parsed(url);
    QString shown = parsed.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (parsed.hasQuery()) shown += QStringLiteral("?\u2026");
    errorMsg->setTextFormat(Qt::RichText);
    errorMsg->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Text, target and shown link are each escaped: a bare quote in the URL would end the href
    // attribute early, and "&" could start an entity. The label decodes the target again, so the
    // click hands over the URL as it was given.
    errorMsg->setText(text.toHtmlEscaped() + QStringLiteral("<br><a href=\"") + url.toHtmlEscaped() +
                      QStringLiteral("\">") + shown.toHtmlEscaped() + QStringLiteral("</a>"));
}

// Rich text is set in showSignInLink and nowhere else in this class, so the format alone tells
// that a link is on display.
void PlatformWidget::clearSignInLink() {
    if (errorMsg->textFormat() == Qt::RichText) setErrorMessage(QString());
}

// Receives the link's target, so the clipboard gets the full URL with its query and not the
// shortened text on screen.
void PlatformWidget::copySignInLink(const QString& url) { QGuiApplication::clipboard()->setText(url); }

void PlatformWidget::setConnectButtonEnabled(bool enabled) { connectBtn->setEnabled(enabled); }

void PlatformWidget::setConnectButtonText(const QString& text) { connectBtn->setText(text); }
