#pragma once

// The content of one toast: an icon (the logo unless the caller names an image), a title, the
// message at a fixed width of 260 pixels and the product name.

#include "gui/foundation/customwidget.h"

#include <QString>

class SimpleNotificationWidget : public CustomWidget {
    Q_OBJECT

public:
    // A null icon path keeps the logo.
    SimpleNotificationWidget(const QString& title, const QString& text, const QString& iconPath);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
