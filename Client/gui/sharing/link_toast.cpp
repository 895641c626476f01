/*
 * Builds a self-deleting notice, places it in a screen corner and shows it.
 */
#include "gui/sharing/link_toast.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

QWidget* show_link_toast(const QString& text, const QColor& background) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("linkToastText"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("background-color: %1; color: black; border-radius: 5px; padding: 10px;")
                             .arg(background.name()));
    label->setAlignment(Qt::AlignCenter);
    auto* toast = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    toast->setObjectName(QStringLiteral("linkToast"));
    toast->setAttribute(Qt::WA_TranslucentBackground);
    toast->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(toast);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label);
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // screenAt gives null when the pointer lies on no screen.
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The position below depends on the final size, so the layout has to settle first.
    toast->adjustSize();
    if (screen) {
        const QRect area = screen->geometry();
        // On a 1920 by 1080 screen at the origin, a 200 by 40 notice lands at 1710, 980.
        toast->move(area.left() + area.width() - toast->width() - 10, area.top() + area.height() - toast->height() - 60);
    }
    toast->show();
    // The timer is bound to the notice and does nothing if that is deleted earlier. Callers must
    // not keep the returned pointer beyond this delay.
    QTimer::singleShot(3000, toast, &QObject::deleteLater);
    return toast;
}
