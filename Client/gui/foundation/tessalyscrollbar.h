#pragma once

// The scroll bar of the older windows: its "TessalyScrollBarVisible" property reads "true"
// while the pointer is over it and for 2 s after a key or wheel event.

#include <QScrollBar>
#include <QTimer>

class TessalyScrollBar : public QScrollBar {
    Q_OBJECT

public:
    static constexpr int hide_delay_ms = 2000;

    TessalyScrollBar(bool alwaysVisible, QWidget* parent);
    void markActive();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override { QScrollBar::mouseMoveEvent(event); }
    void mousePressEvent(QMouseEvent* event) override { QScrollBar::mousePressEvent(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { QScrollBar::mouseReleaseEvent(event); }

private slots:
    void scrollBarRefresh();

private:
    QTimer timer_;
    bool hovered_ = false;
    bool always_visible_;
};
