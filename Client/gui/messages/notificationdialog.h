#pragma once

// The toast window in the lower right corner of the primary screen. Toasts wait in three
// queues by priority (0 first); one at a time slides in, stays five seconds, then gives way to
// the next or the window slides out. A token held from the slide-in to the end of the
// slide-out keeps a single toast on screen. Toasts that arrive while the window slides out
// are shown right after it.

#include "gui/foundation/stylesheetdialog.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>

#include <array>

class NotificationDialog : public StyleSheetDialog {
    Q_OBJECT

public:
    static constexpr int priorities = 3;

    explicit NotificationDialog(QWidget* parent);
    ~NotificationDialog() override;

    // Takes ownership of the toast. A priority outside 0..2 is served last.
    void addNotification(int priority, QWidget* toast);
    void enableDisplay();
    void disableDisplay();

    // Test knob: the toast on screen or in motion; none when idle.
    QWidget* currentToast() const;

    int pendingCount();

    // Test knob: slide and display times, which tests shorten.
    static void setDurations(int animationMs, int displayMs);

signals:
    void notificationAdded();

private slots:
    void displayNotification();
    void onNotificationDisplayed();
    void hideNotification();
    void onWindowHidden();

private:
    void slideIn(QWidget* toast);
    void switchTo(QWidget* toast);
    void slideOut();
    bool queuesEmpty();

    QSemaphore token_{1};
    QMutex mutex_;
    std::array<QList<QWidget*>, priorities> queues_;
    QPointer<QWidget> current_;
    bool enabled_ = true;
};
