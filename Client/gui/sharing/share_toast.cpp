/*
 * Puts a line of text into a small frameless window that stays on top without taking the focus.
 * The window is sized, placed, shown and then left to a timer that deletes it, so the caller has
 * nothing to free and must not rely on the returned pointer later.
 */
#include "gui/sharing/share_toast.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

constexpr int toast_ms = 3000;

}  // namespace

QWidget* showShareToast(const QString& text, const QColor& colour) {
    auto* toast = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    toast->setObjectName(QStringLiteral("shareToast"));
    toast->setAttribute(Qt::WA_TranslucentBackground);
    toast->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(toast);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(toast);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("background-color: %1; color: black; border-radius: 5px; padding: 10px;").arg(colour.name()));
    layout->addWidget(label);

    // No screen may lie under the cursor; the primary one then serves, and without either the
    // window is shown unplaced.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The size must be known before the corner is worked out: a 200 x 40 notice on a 1920 x 1080
    // screen at the origin goes to 1710, 980.
    toast->adjustSize();
    if (screen) {
        const QRect area = screen->geometry();
        toast->move(area.left() + area.width() - toast->width() - 10,
                    area.top() + area.height() - toast->height() - 60);
    }
    toast->show();
    // With the toast as context, the timer does nothing if the window is gone earlier.
    QTimer::singleShot(toast_ms, toast, &QObject::deleteLater);
    return toast;
}
