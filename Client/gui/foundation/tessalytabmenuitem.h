#pragma once

// An entry of the older settings window's tab menu. The item, its text and its two separators
// carry the property "TessalyTabMenuItem": "active", "normal" or "disabled".

#include <QFont>
#include <QWidget>

class QLabel;

// What the owning tab menu offers its items.
class tab_selector {
public:
    virtual ~tab_selector() = default;
    virtual void selectTab(int index, bool notify) = 0;
};

class TessalyTabMenuItem : public QWidget {
    Q_OBJECT

public:
    TessalyTabMenuItem(const QFont& font, const QString& text, int index, tab_selector* menu);
    TessalyTabMenuItem(const QString& text, int index, tab_selector* menu);

    void setActive(bool active);
    void setItemEnabled(bool enabled);
    int index() const { return index_; }
    QLabel* textLabel() const { return text_; }

    // Test knobs: the parts of this widget its tests drive.
    QWidget* redSeparator() const { return red_; }
    QWidget* pinkSeparator() const { return pink_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setLook(const QString& look);

    QWidget* red_;
    QWidget* pink_;
    tab_selector* menu_;
    int index_;
    QLabel* text_;
};
