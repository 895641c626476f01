/*
 * Shows or hides a scroll bar through a string property that the style sheet reads. The pointer
 * entering shows it and leaving hides it, while key and wheel input shows it and starts a timer
 * that hides it again. A bar made always visible keeps "true" and skips all of this.
 */
#include "gui/foundation/tessalyscrollbar.h"

#include "gui/foundation/style_state.h"

namespace {
const char* const visible_property = "TessalyScrollBarVisible";
}

TessalyScrollBar::TessalyScrollBar(bool alwaysVisible, QWidget* parent)
    : QScrollBar(parent), always_visible_(alwaysVisible) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TessalyScrollBar"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("TessalyScrollBar"));
    setProperty(visible_property, alwaysVisible ? QStringLiteral("true") : QStringLiteral("false"));
    connect(&timer_, &QTimer::timeout, this, &TessalyScrollBar::scrollBarRefresh, Qt::DirectConnection);
}

void TessalyScrollBar::enterEvent(QEvent*) {
    if (always_visible_) return;
    set_style_state(this, visible_property, QStringLiteral("true"));
    hovered_ = true;
}

void TessalyScrollBar::leaveEvent(QEvent*) {
    if (always_visible_) return;
    // Hides at once, even if the timer from recent input is still running.
    set_style_state(this, visible_property, QStringLiteral("false"));
    hovered_ = false;
}

void TessalyScrollBar::keyPressEvent(QKeyEvent* event) {
    QScrollBar::keyPressEvent(event);
    markActive();
}

void TessalyScrollBar::keyReleaseEvent(QKeyEvent* event) {
    QScrollBar::keyReleaseEvent(event);
    markActive();
}

void TessalyScrollBar::wheelEvent(QWheelEvent* event) {
    QScrollBar::wheelEvent(event);
    markActive();
}

void TessalyScrollBar::markActive() {
    if (always_visible_) return;
    // Restyles only when the bar is hidden, not on each wheel step.
    if (property(visible_property).toString() == QLatin1String("false"))
        set_style_state(this, visible_property, QStringLiteral("true"));
    // Starting a running timer restarts it, so the delay counts from the latest input.
    timer_.start(hide_delay_ms);
}

void TessalyScrollBar::scrollBarRefresh() {
    // Under the pointer the bar stays visible, and leaveEvent hides it later.
    if (!always_visible_ && !hovered_) set_style_state(this, visible_property, QStringLiteral("false"));
    // QTimer repeats by default; stopping it makes each start fire once.
    timer_.stop();
}
