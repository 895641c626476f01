#pragma once

// An on/off switch: a checkable push button drawn as a rounded track whose white knob slides
// to the end that matches the state.

#include <QPushButton>

class ToggleButton : public QPushButton {
    Q_OBJECT

public:
    explicit ToggleButton(QWidget* parent);
    ~ToggleButton() override;

    // Where the knob rests for a state, given the button's current width.
    QPoint knobRestPosition(bool checked) const;

    // Test knobs: the parts of this widget its tests drive.
    QWidget* knob() const { return knob_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onToggled(bool checked);

private:
    QWidget* knob_;
};
