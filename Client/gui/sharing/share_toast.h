#pragma once

// A short notice near the lower right corner of the screen under the mouse, gone after three
// seconds.

#include <QColor>
#include <QString>

class QWidget;

// The notice's own top-level window, deleted when its time is over.
QWidget* showShareToast(const QString& text, const QColor& colour);
