#pragma once

// The process-wide entry for toasts. Any thread may call notify or addBlocker; the requests
// reach the GUI thread in the order they were made. While a registered blocker exists no new
// sequence of toasts starts; a running one goes on.

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class NotificationController;

class Notification : public QObject {
    Q_OBJECT

public:
    // Priority 2.
    static void notify(const QString& title, const QString& text, const QString& iconPath);
    // Priority 0, 1 or 2; 0 is shown first.
    static void notifyWithPriority(const QString& title, const QString& text, const QString& iconPath, int priority);
    static void addBlocker(QObject* blocker);

    static Notification* instance();
    // Test knob: the controller, once a toast or a display change has needed it. GUI thread.
    NotificationController* controller();

signals:
    void displayEnabled();
    void displayDisabled();
    void newNotification(QString title, QString msg, QString icon, int priority);

private slots:
    void enableDisplay();
    void disableDisplay();
    void addPendingNotification(QString title, QString msg, QString icon, int priority);
    void removeBlocker(QObject* blocker);

private:
    Notification();
    NotificationController* controllerLocked();

    QMutex mutex_;
    NotificationController* controller_ = nullptr;
    QList<QObject*> blockers_;
};
