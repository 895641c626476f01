/*
 * Shows one file or folder as a row with an icon, a shortened name, an info line and a remove
 * button. setItem stores the full name, and updateNameLabel derives the visible text from it again
 * whenever the row or the name label changes width. The row does not remove itself: a click only
 * emits deletionRequested with the id given to setId, and the receiver decides what follows.
 */
#include "gui/sharing/linkitemwidget.h"

#include "core/registry_utils.h"
#include "gui/sharing/sharing_resources.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

LinkItemWidget::LinkItemWidget(QWidget* parent)
    : CustomWidget(parent),
      icon_(new QLabel(this)),
      nameLbl_(new QLabel(this)),
      infoLbl_(new QLabel(this)),
      removeBtn_(new QToolButton(this)) {
    // The icons have to be registered before the remove button loads its own below.
    register_sharing_resources();
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LinkItemWidget"));
    QWidget::resize(230, 156);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(10);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    icon_->setObjectName(QStringLiteral("icon"));
    icon_->setFixedSize(48, 48);
    icon_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icon_->setScaledContents(true);

    auto* verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    nameLbl_->setObjectName(QStringLiteral("nameLbl"));
    nameLbl_->setWordWrap(false);
    nameLbl_->setTextFormat(Qt::PlainText);
    // The name is elided to the room the row gives, so it must not ask for its full width.
    nameLbl_->setMinimumWidth(1);
    nameLbl_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label gets its new width after the row's own resize event.
    nameLbl_->installEventFilter(this);
    infoLbl_->setObjectName(QStringLiteral("infoLbl"));
    infoLbl_->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(nameLbl_);
    verticalLayout->addWidget(infoLbl_);

    removeBtn_->setObjectName(QStringLiteral("removeBtn"));
    removeBtn_->setStyleSheet(QStringLiteral("border: none;"));
    removeBtn_->setIcon(QIcon(QStringLiteral(":/icons/remove")));
    connect(removeBtn_, &QToolButton::clicked, this, &LinkItemWidget::onDeleteClicked);

    horizontalLayout->addWidget(icon_);
    // The name column takes the free room, so the name is elided only when the row is narrow.
    horizontalLayout->addLayout(verticalLayout, 1);
    horizontalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(removeBtn_);
}

LinkItemWidget::~LinkItemWidget() = default;

void LinkItemWidget::setId(qulonglong id) { id_ = id; }

void LinkItemWidget::setItem(const QString& name, bool isFile, const QString& info, bool hideInfo) {
    name_ = name;
    isFile_ = isFile;
    info_ = info;
    const QPixmap pixmap(isFile ? file_type_icon_full_suffix(name) : folder_icon());
    // A null pixmap is passed on as it is, because scaling one makes Qt print a warning; the icon
    // is then simply empty.
    icon_->setPixmap(pixmap.isNull() ? pixmap
                                     : pixmap.scaled(icon_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    updateNameLabel();
    infoLbl_->setText(info);
    infoLbl_->setVisible(!hideInfo);
}

// Hides the button rather than disabling it, so the name column gains its room.
void LinkItemWidget::setRemovable(bool removable) { removeBtn_->setVisible(removable); }

void LinkItemWidget::onDeleteClicked() { emit deletionRequested(id_); }

void LinkItemWidget::resizeEvent(QResizeEvent* event) {
    CustomWidget::resizeEvent(event);
    updateNameLabel();
}

// Only watches: the event is passed on, so the label still handles its own resize. Setting the
// text from here does not change the label's width, since its horizontal size policy ignores the
// size hint.
bool LinkItemWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nameLbl_ && event->type() == QEvent::Resize) updateNameLabel();
    return CustomWidget::eventFilter(watched, event);
}

// Shortens the part before the last dot and keeps the ending whole, so the file type stays
// readable. Working from name_ and not from the label's text lets a widened row show the full name
// again.
void LinkItemWidget::updateNameLabel() {
    if (name_.isEmpty()) {
        nameLbl_->clear();
        return;
    }
    // "archive.tar.gz" splits into "archive.tar" and ".gz". A name such as ".profile" has an empty
    // base and is all ending, so it is never shortened.
    const int dot = name_.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name_ : name_.left(dot);
    const QString tail = dot < 0 ? QString() : name_.mid(dot);
    const QFontMetrics metrics(nameLbl_->font());
    // With a label 100 px wide and an ending of 25 px, the base and its ellipsis get 75 px.
    const int room = nameLbl_->width() - metrics.horizontalAdvance(tail);
    nameLbl_->setText(metrics.elidedText(base, Qt::ElideRight, room) + tail);
}
