#pragma once

// The small dark triangle on the side of the older settings window that faces the tray.

#include <QLabel>

class TrayArrow : public QLabel {
    Q_OBJECT

public:
    enum direction { up = 0, down = 1, left = 2, right = 3 };

    TrayArrow(int direction, QWidget* window);
    int direction() const { return direction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int direction_;
};
