/*
 * Lays out and paints the rows of a transfer list from the TransferItem behind each index.
 * sizeHint gives a visible row its fixed height and other rows none, and paint skips the same
 * rows. For the rest, paint asks computeLayout for the rectangles, then draws icon, name, status,
 * folder link and bar in that order. The link depends on the row's state in both computeLayout and
 * paint, so the two conditions have to change together.
 */
#include "gui/foundation/transferdelegate.h"

#include "core/registry_utils.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/transferitem.h"

#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>

namespace {

// Leaves the bar 2 pixels under the name and the status; at 58 or less computeLayout would have no
// height left for it.
constexpr int row_height = 60;

// Size and underline are both set on each call because the base is often the painter's current
// font, which still carries the settings of the text drawn before.
QFont pixel_font(const QFont& base, int pixels, bool underline = false) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setUnderline(underline);
    return font;
}

// Elides on the left, so a name too long for its rectangle loses its beginning and keeps its
// extension.
void draw_elided(QPainter* painter, const QFont& font, const QColor& colour, const QRect& rect, const QString& text) {
    painter->setFont(font);
    painter->setPen(colour);
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideLeft, rect.width());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, elided);
}

}  // namespace

// An invalid index has no model and gives null too, as does a model that is not a
// QStandardItemModel, such as a proxy.
TransferItem* transfer_item_at(const QModelIndex& index) {
    const auto* model = qobject_cast<const QStandardItemModel*>(index.model());
    if (!model) return nullptr;
    return dynamic_cast<TransferItem*>(model->itemFromIndex(index));
}

// QRect::right() and bottom() are the last pixel inside, hence left + width - 1. A started row at
// (0, 0) of 300 x 60 has its content at 20..279 by 10..49, the icon up to x 51 and the text from x
// 67. The name takes y 10..26, the status 30..44 and the bar 48..49.
transfer_row_layout TransferDelegate::computeLayout(const QRect& row, int state) {
    transfer_row_layout layout;
    layout.content = QRect(row.left() + 20, row.top() + 10, row.width() - 40, row.height() - 20);
    layout.icon = QRect(layout.content.topLeft(), QSize(32, 32));
    layout.text = layout.content;
    layout.text.setLeft(layout.icon.right() + 16);
    layout.name = QRect(layout.text.left(), layout.text.top(), layout.text.width(), 17);
    layout.status = QRect(layout.text.left(), layout.name.bottom() + 4, layout.text.width(), 15);
    if (state != TransferItem::started) {
        layout.link = QRect(layout.name.left(), layout.name.bottom() + 4, layout.text.width(), 15);
        // Moving the left edge keeps the right one: with the text ending at x 279 the link spans
        // 239..279, and the status is cut at 235 so that they do not overlap.
        layout.link.setLeft(layout.text.right() - 40);
        layout.status.setRight(layout.link.left() - 4);
    }
    layout.progress = layout.name;
    layout.progress.moveTop(layout.status.bottom() + 4);
    layout.progress.setBottom(layout.text.bottom());
    return layout;
}

QString TransferDelegate::statusText(const TransferItem& item) {
    const bool upload = item.isUpload();
    switch (item.state()) {
    case TransferItem::started:
        return gui_text(upload ? "UI_TRANSFER_UPLOADING" : "UI_TRANSFER_DOWNLOADING");
    case TransferItem::sized:
        return gui_text(upload ? "UI_TRANSFER_UPLOAD_PROGRESS" : "UI_TRANSFER_DOWNLOAD_PROGRESS")
            .arg(item.transferredText(), item.totalText());
    default:
        // The flags count once the state is neither started nor sized; until then the row goes on
        // telling of progress. Cancelled is tested first and wins when both flags are set.
        if (item.isCancelled())
            return gui_text(upload ? "UI_TRANSFER_UPLOAD_CANCELLED" : "UI_TRANSFER_DOWNLOAD_CANCELLED");
        if (item.isFailed()) return gui_text(upload ? "UI_TRANSFER_UPLOAD_FAILED" : "UI_TRANSFER_DOWNLOAD_FAILED");
        return gui_text(upload ? "UI_TRANSFER_UPLOAD_DONE" : "UI_TRANSFER_DOWNLOAD_DONE");
    }
}

void TransferDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const TransferItem* item = transfer_item_at(index);
    if (!item || !item->isVisible()) return;
    painter->save();
    const transfer_row_layout layout = computeLayout(option.rect, item->state());
    if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, QColor(240, 240, 240));
    const QPixmap icon = QPixmap(file_type_icon(item->suffix()))
                             .scaled(layout.icon.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter->drawPixmap(layout.icon.topLeft(), icon);
    draw_elided(painter, pixel_font(painter->font(), 12), QColor(0x33, 0x32, 0x32), layout.name, item->fileName());
    drawStatus(painter, layout, *item);
    if (item->state() != TransferItem::started) {
        painter->setFont(pixel_font(painter->font(), 10, true));
        painter->setPen(QColor(0x7D, 0x7D, 0x7D));
        painter->drawText(layout.link, Qt::AlignCenter, gui_text("UI_TRANSFER_FOLDER_BTN"));
    }
    // A total of 0 means the size is not known; skipping the bar also keeps drawProgress from
    // dividing by zero.
    if (item->totalBytes() != 0) drawProgress(painter, layout.progress, *item);
    painter->restore();
}

void TransferDelegate::drawStatus(QPainter* painter, const transfer_row_layout& layout, const TransferItem& item) {
    draw_elided(painter, pixel_font(painter->font(), 10), QColor(0x7D, 0x7D, 0x7D), layout.status, statusText(item));
}

void TransferDelegate::drawProgress(QPainter* painter, const QRect& bar, const TransferItem& item) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    QPainterPath background;
    background.addRoundedRect(bar, 5, 5);
    painter->fillPath(background, QColor(0xFF, 0xED, 0xED));
    // Leaves the pale track alone while nothing has been shown as transferred.
    if (item.displayedBytes() == 0) return;
    // Follows the gliding value, not the real one. In doubles, 50 of 200 bytes on a bar 213 wide
    // gives 53.25 pixels.
    const double width = bar.width() * static_cast<double>(item.displayedBytes()) / static_cast<double>(item.totalBytes());
    QPainterPath done;
    done.addRoundedRect(QRectF(bar.left(), bar.top(), width, bar.height()), 5, 5);
    painter->fillPath(done, QColor(0xD7, 0x3F, 0x3F));
}

QSize TransferDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const TransferItem* item = transfer_item_at(index);
    size.setHeight(item && item->isVisible() ? row_height : 0);
    return size;
}
