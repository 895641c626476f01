#pragma once

// Controls publish their look as string properties ("true", "false", "active"...) and ask the
// style to apply the matching rules again.

#include <QStyle>
#include <QVariant>
#include <QWidget>

inline void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

inline void set_style_state(QWidget* widget, const char* property, const QString& value) {
    widget->setProperty(property, value);
    repolish(widget);
}
