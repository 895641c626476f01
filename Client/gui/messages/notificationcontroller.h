#pragma once

// Owns the single toast window. Once the window is gone its operations only log. Toasts
// arriving while the user has turned desktop notifications off are dropped.

#include "gui/foundation/widgetcontroller.h"

#include <QString>
#include <QWidget>

class NotificationDialog;

class NotificationController : public WidgetController {
    Q_OBJECT

public:
    NotificationController();

    void addPendingNotification(const QString& title, const QString& msg, const QString& icon, int priority);
    void enableDisplay();
    void disableDisplay();

    NotificationDialog* notificationDialog() const;
};
