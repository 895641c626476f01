/*
 * Keeps what a transfer row shows and moves its bar smoothly to each new byte count.
 * setTransferredBytes stores the target and starts a repeating timer, whose animationStep shifts
 * the displayed value and tells the model to repaint. A second, single-shot timer hides the row
 * after a delay.
 */
#include "gui/foundation/transferitem.h"

#include "core/text_utils.h"

#include <QFileInfo>

TransferItem::TransferItem() {
    animation_.setInterval(10);
    connect(&animation_, &QTimer::timeout, this, &TransferItem::animationStep);
    release_.setSingleShot(true);
    connect(&release_, &QTimer::timeout, this, &TransferItem::hideRow);
    reset();
}

void TransferItem::reset() {
    displayed_ = animation_start_ = transferred_ = total_ = step_ = 0;
    path_.clear();
    file_name_.clear();
    suffix_.clear();
    upload_ = false;
    failed_ = false;
    cancelled_ = false;
    state_ = idle;
    visible_ = true;
    release_.stop();
}

void TransferItem::setPath(const QString& path) {
    path_ = path;
    const QFileInfo info(path);
    file_name_ = info.fileName();
    suffix_ = info.completeSuffix();
}

void TransferItem::setUpload(bool upload) {
    upload_ = upload;
    // Moves an idle row on, but never sets a later state back.
    if (state_ == idle) state_ = started;
}

void TransferItem::setTotalBytes(quint64 total) {
    total_ = total;
    if (total != 0) state_ = sized;
}

void TransferItem::setTransferredBytes(quint64 bytes) {
    if (bytes == transferred_) return;
    animation_.stop();
    transferred_ = bytes;
    // The total has to be set before: while it is 0, any byte count ends the row.
    if (bytes >= total_) {
        state_ = done;
        transferred_ = total_;
    }
    // Starts from what is on screen, so a new value arriving during a glide makes no jump.
    animation_start_ = displayed_;
    step_ = 0;
    animation_.start();
}

void TransferItem::setState(int state) {
    state_ = state;
    if (state == done && !failed_ && !cancelled_) setTransferredBytes(total_);
}

void TransferItem::showRow() { visible_ = true; }

void TransferItem::hideRow() {
    visible_ = false;
    emitDataChanged();
}

void TransferItem::startReleaseTimer(int ms) {
    release_.setInterval(ms);
    release_.start();
}

void TransferItem::animationStep() {
    ++step_;
    // From 100 to 200, step 3 gives (3 * 200 + 7 * 100) / 10 = 130; step 10 lands exactly on the
    // target.
    displayed_ = (step_ * transferred_ + (10 - step_) * animation_start_) / 10;
    emitDataChanged();
    if (step_ >= 10) animation_.stop();
}

QString TransferItem::totalText() const { return QString::fromStdString(size_to_text(total_)); }

QString TransferItem::transferredText() const { return QString::fromStdString(size_to_text(transferred_)); }

// The qualified name matters: a plain call would call this method again without end.
void TransferItem::emitDataChanged() { QStandardItem::emitDataChanged(); }
