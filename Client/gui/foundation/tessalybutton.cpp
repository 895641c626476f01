/*
 * Builds a button from up to two labels, an image and a text, arranged in a row or a grid
 * according to the layout kind. Mouse and keyboard handlers share setPressedLook, which changes a
 * property and has the style applied again, and both emit clicked on release. A label the kind
 * does not use stays null, so later methods test the pointer before touching it. The maximum size
 * given at construction is kept as the limit for font fitting.
 */
#include "gui/foundation/tessalybutton.h"

#include "core/text_utils.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/style_state.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

namespace {

bool is_press_key(int key) { return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

TessalyButton::TessalyButton(QWidget* parent, const QString& objectName, const QString& imagePath, QSize minimumSize,
                             QSize maximumSize, bool pressedLook, int layoutKind)
    : QWidget(parent), pressed_look_(pressedLook), minimum_(minimumSize), maximum_(maximumSize) {
    setFocusPolicy(Qt::TabFocus);
    setObjectName(objectName);
    setProperty("bouton_pressed", QString::fromStdString(bool_to_string(false)));
    // Without an image every kind is a text button, laid out in a row.
    kind_ = imagePath.isEmpty() ? 4 : layoutKind;
    // Kind 2 alone uses the grid; every other kind gets the row, and the unused layout pointer
    // stays null.
    horizontal_ = kind_ != 2;
    if (kind_ != 4) {
        image_ = new QLabel(this);
        image_->setObjectName(objectName + QStringLiteral("_image"));
        image_->setPixmap(QPixmap(imagePath));
    }
    if (kind_ != 3) {
        text_ = new QLabel(this);
        text_->setObjectName(objectName + QStringLiteral("_text"));
        text_->setFont(AppFonts::instance()->regular10());
        if (horizontal_) {
            text_->setContentsMargins(0, 0, 0, 1);
        } else {
            text_->setContentsMargins(0, 0, 0, 0);
            text_->setAlignment(Qt::AlignHCenter);
        }
    }
    if (horizontal_) {
        box_ = new QHBoxLayout(this);
        box_->setContentsMargins(0, 0, 0, 0);
        switch (kind_) {
        case 0:
            box_->addWidget(image_);
            box_->addWidget(text_);
            break;
        case 1:
            box_->addWidget(text_);
            box_->addWidget(image_);
            // Caps the image label at its pixmap's width, so extra room in the row goes to the
            // text.
            image_->setMaximumWidth(image_->pixmap(Qt::ReturnByValue).width());
            break;
        case 3:
            box_->addWidget(image_, 0, Qt::AlignCenter);
            break;
        default:
            box_->addWidget(text_, 0, Qt::AlignCenter);
            break;
        }
    } else {
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(0, 0, 0, 0);
        // The image covers rows 0 to 2 and the text rows 1 to 2, so their cells overlap: the image
        // is centred while the text sits at the bottom.
        grid_->addWidget(image_, 0, 0, 3, 0, Qt::AlignCenter);
        grid_->addWidget(text_, 1, 0, 2, 0, Qt::AlignBottom);
        image_->setMaximumHeight(image_->pixmap(Qt::ReturnByValue).height());
    }
    if (kind_ == 2)
        setContentsMargins(0, 1, 0, 10);
    else if (kind_ != 3)
        setContentsMargins(10, 1, 10, 1);
    // 0, or an unset size's -1: no limit.
    if (minimumSize.width() > 0) setMinimumWidth(minimumSize.width());
    if (minimumSize.height() > 0) setMinimumHeight(minimumSize.height());
    if (maximumSize.width() > 0) setMaximumWidth(maximumSize.width());
    if (maximumSize.height() > 0) setMaximumHeight(maximumSize.height());
}

void TessalyButton::setText(const QString& text, bool fit) {
    // An image-only button has no text label, so setting a text does nothing.
    if (!text_) return;
    text_->setText(text);
    if (fit && maximum_.width() > 0 && maximum_.height() > 0) {
        int reserve = 2;
        // Room kept for the margins and the image. With a maximum width of 200 and a 16 pixel
        // pixmap, reserve is 46, so the fit gets a width of 154 and, with the margin of 5, shrinks
        // the font until the text is narrower than 149. The fit only shrinks, so a shorter text
        // set later keeps the reduced font.
        if (horizontal_) reserve = 30 + (image_ ? image_->pixmap(Qt::ReturnByValue).width() : 0);
        QtMiscMethods::fitFontToGivenWidth(text, maximum_.width() - reserve, text_, 5);
    }
    if (fit && horizontal_ && maximum_.height())
        QtMiscMethods::fitFontToGivenHeight(text, maximum_.height() - 2, text_, 0);
    adjustSize();
}

// QWidget::setEnabled is not virtual, so this one hides it; a call through a QWidget pointer runs
// only the base version.
void TessalyButton::setEnabled(bool enabled) {
    QWidget::setEnabled(enabled);
    if (text_) text_->setEnabled(enabled);
}

void TessalyButton::setPressedLook(bool pressed) {
    // Buttons made without the pressed look keep the "false" set at construction and skip the
    // restyling, yet still emit clicked.
    if (!pressed_look_) return;
    set_style_state(this, "bouton_pressed", QString::fromStdString(bool_to_string(pressed)));
}

void TessalyButton::keyPressEvent(QKeyEvent* event) {
    // Pressing changes only the look; the click itself waits for the release.
    if (is_press_key(event->key())) setPressedLook(true);
    QWidget::keyPressEvent(event);
}

void TessalyButton::keyReleaseEvent(QKeyEvent* event) {
    QWidget::keyReleaseEvent(event);
    if (!is_press_key(event->key())) return;
    setPressedLook(false);
    // Emitted last, so nothing touches the button after a receiver may have deleted it.
    emit clicked();
}

void TessalyButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) setPressedLook(true);
    // QWidget's handler marks the event as ignored, so Qt goes on to offer it to the parent
    // widget.
    QWidget::mousePressEvent(event);
}

void TessalyButton::mouseReleaseEvent(QMouseEvent* event) {
    // A receiver of clicked may delete the button.
    QPointer<TessalyButton> self(this);
    if (event->button() == Qt::LeftButton) {
        // The look is reset before the signal, while the button is certain to exist.
        setPressedLook(false);
        emit clicked();
    }
    if (self) QWidget::mouseReleaseEvent(event);
}

void TessalyButton::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
