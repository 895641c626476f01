/*
 * Passes toast requests and display switches from the calling thread to the GUI thread, where a
 * controller created on first need carries them out. The static calls emit signals that are queued
 * to slots of the same object, which lives in the application's thread. The list of blockers turns
 * display off when it gains its first entry and on again when it loses its last. One mutex guards
 * that list and the controller pointer.
 */
#include "gui/messages/notification.h"

#include "gui/messages/notificationcontroller.h"

#include <QCoreApplication>
#include <QMutexLocker>

Notification* Notification::instance() {
    // The first caller may be a worker thread, so the object is moved to the application's thread
    // for its queued slots to run there. The QCoreApplication must already exist.
    static Notification* const notification = [] {
        auto* created = new Notification();
        created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return notification;
}

Notification::Notification() {
    // Queued even for calls from the GUI thread. A direct call would also deadlock: addBlocker and
    // removeBlocker emit while holding mutex_, which the display slots lock again.
    connect(this, &Notification::newNotification, this, &Notification::addPendingNotification, Qt::QueuedConnection);
    connect(this, &Notification::displayEnabled, this, &Notification::enableDisplay, Qt::QueuedConnection);
    connect(this, &Notification::displayDisabled, this, &Notification::disableDisplay, Qt::QueuedConnection);
}

void Notification::notify(const QString& title, const QString& text, const QString& iconPath) {
    notifyWithPriority(title, text, iconPath, 2);
}

void Notification::notifyWithPriority(const QString& title, const QString& text, const QString& iconPath,
                                      int priority) {
    emit instance()->newNotification(title, text, iconPath, priority);
}

void Notification::addBlocker(QObject* blocker) {
    if (!blocker) return;
    Notification* self = instance();
    QMutexLocker lock(&self->mutex_);
    // Emitted under the lock, so the switches are posted in the order in which the list changed.
    if (self->blockers_.isEmpty()) emit self->displayDisabled();
    self->blockers_.append(blocker);
    // The pointer is only compared once the blocker is gone, never followed.
    connect(blocker, &QObject::destroyed, self, [self, blocker] { self->removeBlocker(blocker); });
}

void Notification::removeBlocker(QObject* blocker) {
    QMutexLocker lock(&mutex_);
    // Removes one entry per call; a blocker added twice has two entries and two connections, so
    // its destruction clears both.
    if (!blockers_.removeOne(blocker)) return;
    if (blockers_.isEmpty()) emit displayEnabled();
}

NotificationController* Notification::controllerLocked() {
    // Call with mutex_ held. It is reached from the queued slots, so the controller and its window
    // are created on the GUI thread.
    if (!controller_) controller_ = new NotificationController();
    return controller_;
}

NotificationController* Notification::controller() {
    QMutexLocker lock(&mutex_);
    return controller_;
}

void Notification::addPendingNotification(QString title, QString msg, QString icon, int priority) {
    QMutexLocker lock(&mutex_);
    controllerLocked()->addPendingNotification(title, msg, icon, priority);
}

void Notification::enableDisplay() {
    QMutexLocker lock(&mutex_);
    controllerLocked()->enableDisplay();
}

void Notification::disableDisplay() {
    QMutexLocker lock(&mutex_);
    controllerLocked()->disableDisplay();
}
