#pragma once

// The image-and-text button of the older windows. Its "bouton_pressed" property reads "true"
// while it is held (for buttons made with the pressed look); `clicked` comes on release.

#include <QSize>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;

class TessalyButton : public QWidget {
    Q_OBJECT

public:
    // Layout kinds: 0 image then text, 1 text then image, 2 image above text, 3 image only,
    // 4 text only (also whenever the image path is empty).
    TessalyButton(QWidget* parent, const QString& objectName, const QString& imagePath, QSize minimumSize,
                  QSize maximumSize, bool pressedLook, int layoutKind);

    void setText(const QString& text, bool fit);
    void setEnabled(bool enabled);
    void setPressedLook(bool pressed);

    QLabel* textLabel() const { return text_; }

    // Test knobs: the parts of this widget its tests drive.
    QLabel* imageLabel() const { return image_; }

    int layoutKind() const { return kind_; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool horizontal_;
    QHBoxLayout* box_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* image_ = nullptr;
    bool pressed_look_;
    QSize minimum_;
    QSize maximum_;
    int kind_;
};
