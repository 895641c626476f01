/*
 * Runs toasts as a chain of animations and timers. displayNotification takes the token and the
 * next waiting toast, then slideIn or switchTo puts it on screen; the end of that motion starts
 * the display timer, and hideNotification releases the token and asks for the next. With the
 * queues empty, slideOut and onWindowHidden end the chain. mutex_ covers the queues and the
 * enabled flag, while the token prevents a second chain from starting.
 */
#include "gui/messages/notificationdialog.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include <atomic>

namespace {

std::atomic<int> animation_ms{200};
std::atomic<int> display_ms{5000};

// Returns the animation unstarted so callers can connect to its end first. It is a child of its
// target and is deleted with it if the target goes early.
QPropertyAnimation* animate(QObject* target, const char* property, const QVariant& from, const QVariant& to) {
    auto* animation = new QPropertyAnimation(target, property);
    animation->setDuration(animation_ms.load());
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

}  // namespace

NotificationDialog::NotificationDialog(QWidget* parent)
    : StyleSheetDialog(parent, {Qt::WA_DeleteOnClose}, Qt::ToolTip) {
    setWindowFlags(Qt::ToolTip);
    if (objectName().isEmpty()) setObjectName(QStringLiteral("NotificationDialog"));
    resize(400, 300);
    setWindowTitle(QString());
    // Queued, so a toast is displayed from the event loop and not inside the call that added it.
    connect(this, &NotificationDialog::notificationAdded, this, &NotificationDialog::displayNotification,
            Qt::QueuedConnection);
}

NotificationDialog::~NotificationDialog() {
    QMutexLocker lock(&mutex_);
    // Waiting toasts are not yet children of this window, so they are deleted here; the one on
    // screen is a child and goes with the window.
    for (QList<QWidget*>& queue : queues_) qDeleteAll(queue);
}

void NotificationDialog::setDurations(int animationMs, int displayMs) {
    animation_ms = animationMs;
    display_ms = displayMs;
}

QWidget* NotificationDialog::currentToast() const { return current_.data(); }

void NotificationDialog::addNotification(int priority, QWidget* toast) {
    if (!toast) return;
    // Both -1 and 7 become 2, the last queue.
    if (priority < 0 || priority >= priorities) priority = priorities - 1;
    bool enabled;
    {
        QMutexLocker lock(&mutex_);
        queues_[std::size_t(priority)].append(toast);
        enabled = enabled_;
    }
    // Emitted after the lock is released. While display is disabled the toast just waits in its
    // queue, and enableDisplay sends the signal that starts it.
    if (enabled) emit notificationAdded();
}

void NotificationDialog::enableDisplay() {
    {
        QMutexLocker lock(&mutex_);
        enabled_ = true;
    }
    // Harmless with nothing waiting or a sequence running: displayNotification then gives the
    // token back or fails to get it.
    emit notificationAdded();
}

void NotificationDialog::disableDisplay() {
    QMutexLocker lock(&mutex_);
    // Does not stop a running sequence, since hideNotification goes on to the next toast without
    // looking at this flag.
    enabled_ = false;
}

int NotificationDialog::pendingCount() {
    QMutexLocker lock(&mutex_);
    int count = 0;
    for (const QList<QWidget*>& queue : queues_) count += queue.size();
    return count;
}

bool NotificationDialog::queuesEmpty() { return pendingCount() == 0; }

void NotificationDialog::displayNotification() {
    // Held: the running sequence comes back to the queues by itself.
    if (!token_.tryAcquire()) return;
    QWidget* toast = nullptr;
    {
        QMutexLocker lock(&mutex_);
        // The scan starts at priority 0 each time, and a queue is served in arrival order: a
        // priority 1 toast overtakes priority 2 toasts that have waited longer.
        for (QList<QWidget*>& queue : queues_) {
            if (!queue.isEmpty()) {
                toast = queue.takeFirst();
                break;
            }
        }
    }
    if (!toast) {
        // Nothing on screen either: there is nothing to slide out.
        if (!current_) {
            token_.release();
            return;
        }
        slideOut();
        return;
    }
    toast->setParent(this);
    // Applies the style first, so that the size hint reflects the styled fonts and margins.
    toast->ensurePolished();
    toast->resize(toast->sizeHint());
    if (current_)
        switchTo(toast);
    else
        slideIn(toast);
}

void NotificationDialog::slideIn(QWidget* toast) {
    current_ = toast;
    toast->move(0, 0);
    toast->show();
    const QSize size = toast->size();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // For a 1920 x 1040 area and a 300 x 100 toast, x is 1920 - 300 - 10 = 1610. The window grows
    // from height 1 at y 1030 to height 100 at y 930, its bottom edge staying 10 pixels above the
    // area's end.
    const int x = area.width() - size.width() - 10;
    auto* rise = animate(this, "geometry", QRect(x, area.height() - 10, size.width(), 1),
                         QRect(x, area.height() - 10 - size.height(), size.width(), size.height()));
    connect(rise, &QPropertyAnimation::finished, this, &NotificationDialog::onNotificationDisplayed);
    // Placed at the starting rectangle before show, so the window does not appear at its previous
    // position first.
    setGeometry(rise->startValue().toRect());
    show();
    rise->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotificationDialog::switchTo(QWidget* toast) {
    QWidget* outgoing = current_;
    const QSize size = toast->size();

    // The old toast sinks by the height of the new one, which enters from the same distance above,
    // so the two move together.
    auto* sink = animate(outgoing, "pos", QPoint(0, 0), QPoint(0, size.height()));
    connect(sink, &QPropertyAnimation::finished, outgoing, &QObject::deleteLater);
    // The effect belongs to the outgoing toast and the fade to the effect, so both go when that
    // toast is deleted.
    auto* effect = new QGraphicsOpacityEffect(outgoing);
    outgoing->setGraphicsEffect(effect);
    auto* fade = animate(effect, "opacity", 1.0, 0.0);

    current_ = toast;
    toast->show();
    toast->raise();
    auto* enter = animate(toast, "pos", QPoint(0, -size.height()), QPoint(0, 0));

    const QRect from = geometry();
    // Keeps the bottom edge in place: from y 930 and height 100, a toast 140 high gives y 930 +
    // 100 - 140 = 890, and the bottom is still 1030.
    auto* resize_window = animate(this, "geometry", from,
                                  QRect(from.x(), from.y() + from.height() - size.height(), size.width(), size.height()));
    // Of the four animations, this one alone moves the sequence on, so the display timer starts
    // once per toast.
    connect(resize_window, &QPropertyAnimation::finished, this, &NotificationDialog::onNotificationDisplayed);

    sink->start(QAbstractAnimation::DeleteWhenStopped);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    enter->start(QAbstractAnimation::DeleteWhenStopped);
    resize_window->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotificationDialog::onNotificationDisplayed() {
    // The display time counts from the end of the motion, with the token still held.
    QTimer::singleShot(display_ms.load(), this, &NotificationDialog::hideNotification);
}

void NotificationDialog::hideNotification() {
    // Must come before displayNotification, which takes the token again; otherwise that call would
    // return at once and the toast would stay on screen.
    token_.release();
    displayNotification();
}

void NotificationDialog::slideOut() {
    const QRect from = geometry();
    auto* sink = animate(this, "geometry", from, QRect(from.x(), from.y() + from.height(), from.width(), 0));
    connect(sink, &QPropertyAnimation::finished, this, &NotificationDialog::onWindowHidden);
    sink->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotificationDialog::onWindowHidden() {
    hide();
    if (current_) current_->deleteLater();
    // Cleared by hand because deleteLater has not deleted the toast yet; a pointer still set would
    // make the next toast use switchTo on a hidden window.
    current_ = nullptr;
    token_.release();
    bool enabled;
    {
        QMutexLocker lock(&mutex_);
        enabled = enabled_;
    }
    // A toast that came while the window slid out found the token held; show it now rather
    // than leave it waiting for the next one.
    if (enabled && !queuesEmpty()) displayNotification();
}
