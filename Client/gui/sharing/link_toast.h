#pragma once

// The corner notice of the link dialogs: a rounded label in a frameless window that stays on
// top without taking the focus, 10 px from the right and 60 px above the bottom of the screen
// under the mouse, deleted 3 s later. It closes no window.

#include <QColor>
#include <QString>

class QWidget;

// The notice's window, already shown.
QWidget* show_link_toast(const QString& text, const QColor& background);

// The colours of success and failure notices.
inline const QColor toast_success_colour() { return QColor(QStringLiteral("#DFF2BF")); }
inline const QColor toast_failure_colour() { return QColor(QStringLiteral("#FFBABA")); }
