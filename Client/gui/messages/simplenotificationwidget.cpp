/*
 * Lays out one toast as a grid, with the icon beside the title, the message under the title and
 * the product name at the bottom, and signals a click on it. The constructor fixes the content;
 * the toast window later sizes the widget from its size hint, so the labels' limits and wrapping
 * decide how tall a toast becomes.
 */
#include "gui/messages/simplenotificationwidget.h"

#include "gui/messages/messages_resources.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <algorithm>

namespace {

// A word-wrapped label whose height the layout asks for its column's width: a long title makes
// that column wider than the label may be, and at its own width the text takes more lines.
class bounded_wrapped_label : public QLabel {
public:
    using QLabel::QLabel;
    // With a maximum width of 260 and a column 400 wide, the height is computed for 260; computed
    // for 400 it would allow too few lines and cut the message off.
    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maximumWidth())); }
};

}  // namespace

SimpleNotificationWidget::SimpleNotificationWidget(const QString& title, const QString& text, const QString& iconPath)
    : CustomWidget(nullptr) {
    // Comes first because the fallback icon below is loaded from a resource path.
    register_messages_resources();
    if (objectName().isEmpty()) setObjectName(QStringLiteral("SimpleNotificationWidget"));
    resize(364, 144);
    setStyleSheet(QString());

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->setHorizontalSpacing(16);
    grid->setContentsMargins(20, 20, 20, 20);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setMinimumSize(48, 48);
    icon->setMaximumSize(48, 48);
    icon->setScaledContents(true);
    // Only a null path falls back to the logo; any other string is loaded as given.
    icon->setPixmap(QPixmap(iconPath.isNull() ? QStringLiteral(":/icons/logo") : iconPath));
    grid->addWidget(icon, 0, 0, Qt::AlignLeft);

    auto* heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("title"));
    // Markup in a title or message is shown literally and not interpreted, as both labels are set
    // to plain text.
    heading->setTextFormat(Qt::PlainText);
    // Gives style sheets a class to select on.
    heading->setProperty("class", QStringLiteral("Heading1"));
    heading->setText(title);
    grid->addWidget(heading, 0, 1);

    auto* message = new bounded_wrapped_label(this);
    message->setObjectName(QStringLiteral("message"));
    message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    message->setMinimumSize(260, 0);
    // With the minimum also 260 the width is fixed, while the height limit is Qt's largest widget
    // size, which means none.
    message->setMaximumSize(260, 16777215);
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    message->setProperty("class", QStringLiteral("Body"));
    message->setText(text);
    grid->addWidget(message, 1, 1, Qt::AlignTop);

    auto* product = new QLabel(this);
    product->setObjectName(QStringLiteral("label"));
    product->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    product->setText(QCoreApplication::translate("SimpleNotificationWidget", "Kestrova Derav"));
    product->setProperty("class", QStringLiteral("Body"));
    grid->addWidget(product, 2, 1);

    // Spare height goes to the message row, which keeps the title at the top and the product name
    // at the bottom.
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
}

void SimpleNotificationWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Signals on release of the left button; the base class receives the event whichever button it
    // was.
    if (event->button() == Qt::LeftButton) emit clicked();
    CustomWidget::mouseReleaseEvent(event);
}
