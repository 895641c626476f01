#pragma once

// One row of the tray popup's transfer list. Rows are made once per popup and lent to
// transfers; the progress bar glides to each new value in ten 10 ms steps.

#include <QObject>
#include <QStandardItem>
#include <QString>
#include <QTimer>

class TransferItem : public QObject, public QStandardItem {
    Q_OBJECT

public:
    enum row_state { idle = 0, started = 1, sized = 2, done = 3 };

    TransferItem();

    void reset();
    void setPath(const QString& path);
    void setUpload(bool upload);
    void setTotalBytes(quint64 total);
    void setTransferredBytes(quint64 bytes);
    void setState(int state);
    // A failed transfer's row says so until the row is lent again; its bar stays where the
    // transfer stopped.
    void setFailed(bool failed) { failed_ = failed; }
    // A transfer dropped before its end (its task removed): the same, saying it was cancelled.
    void setCancelled(bool cancelled) { cancelled_ = cancelled; }
    void showRow();
    void hideRow();
    void startReleaseTimer(int ms);
    // The model hears that the row's look changed.
    void emitDataChanged();

    const QString& path() const { return path_; }
    const QString& fileName() const { return file_name_; }
    const QString& suffix() const { return suffix_; }
    quint64 totalBytes() const { return total_; }
    quint64 transferredBytes() const { return transferred_; }
    quint64 displayedBytes() const { return displayed_; }
    int state() const { return state_; }
    bool isUpload() const { return upload_; }
    bool isFailed() const { return failed_; }
    bool isCancelled() const { return cancelled_; }
    bool isVisible() const { return visible_; }

    // Test knobs: the parts of this widget its tests drive.
    bool isReleasePending() const { return release_.isActive(); }

    QString totalText() const;
    QString transferredText() const;

    // One step of the glide (the timer calls it every 10 ms).
    void animationStep();

private:
    bool visible_ = true;
    QString path_;
    QString file_name_;
    QString suffix_;
    bool upload_ = false;
    quint64 displayed_ = 0;
    quint64 animation_start_ = 0;
    quint64 transferred_ = 0;
    quint64 total_ = 0;
    quint64 step_ = 0;
    QTimer animation_;
    QTimer release_;
    int state_ = idle;
    bool failed_ = false;
    bool cancelled_ = false;
};
