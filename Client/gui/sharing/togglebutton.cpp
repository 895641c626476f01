/*
 * Draws a switch out of a checkable button, whose style sheet paints the track, and a small child
 * widget that serves as the knob. Toggling and resizing both go through onToggled, which slides
 * the knob to the place computed by knobRestPosition. The button's checked state is the one source
 * of truth; the knob merely follows it.
 */
#include "gui/sharing/togglebutton.h"

#include <QPropertyAnimation>
#include <QResizeEvent>

namespace {

// Margin, knob and margin fill the track's fixed height of 22: 4 + 14 + 4. The sheets below repeat
// these sizes, so they must change together.
constexpr int knob_size = 14;
constexpr int knob_margin = 4;
constexpr int slide_ms = 200;

const char* const track_sheet =
    "QPushButton {    background-color: #E3E3E3;    border-radius: 11px;    min-width: 40px;    max-width: 40px;"
    "    min-height: 22px;    max-height: 22px;    border: none;}"
    "QPushButton:checked {    background-color: #d9534f;}"
    "QPushButton:disabled {    background-color: #F5F5F5;}"
    "QPushButton:disabled:checked {    background-color: #d9534f;}";

const char* const knob_sheet =
    "QWidget {    background-color: white;    border-radius: 7px;    width: 14px;    height: 14px;}";

}  // namespace

ToggleButton::ToggleButton(QWidget* parent) : QPushButton(parent), knob_(new QWidget(this)) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(track_sheet);
    knob_->setFixedSize(knob_size, knob_size);
    knob_->setStyleSheet(knob_sheet);
    // A plain QWidget paints its sheet's background only with this attribute.
    knob_->setAttribute(Qt::WA_StyledBackground, true);
    connect(this, &QAbstractButton::toggled, this, &ToggleButton::onToggled);
    onToggled(isChecked());
}

ToggleButton::~ToggleButton() = default;

// On a track 40 wide the knob rests at x 4 when off and at x 22 when on (40 - 14 - 4).
QPoint ToggleButton::knobRestPosition(bool checked) const {
    if (!checked) return {knob_margin, knob_margin};
    return {width() - knob_->width() - knob_margin, knob_margin};
}

void ToggleButton::onToggled(bool checked) {
    // A running slide is left alone: the newer one ends last and wins. The knob owns it, so a
    // switch destroyed mid-slide takes its slide along.
    auto* animation = new QPropertyAnimation(knob_, "pos", knob_);
    animation->setDuration(slide_ms);
    // A slide may already be under way, so the start is where the knob is now and not the opposite
    // end.
    animation->setStartValue(knob_->pos());
    animation->setEndValue(knobRestPosition(checked));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToggleButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    knob_->raise();
}

void ToggleButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // The checked resting place depends on the width, so a new width needs a new slide even when
    // the state is unchanged.
    onToggled(isChecked());
}
