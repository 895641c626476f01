#pragma once

// Pieces of the dark, frameless move dialogs: labels with fixed geometry, image labels, the
// transparent push buttons that cover a button face, and the faces' two-colour style.

#include <QColor>
#include <QRect>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace dark_dialog {

// A white label (unless a style is given) with a transparent background.
QLabel* label(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
              const QString& style = QString());
// A label showing the image scaled to its size, on a transparent background.
QLabel* image(QWidget* parent, const char* name, const QRect& geometry, const QString& resource);
// A text-less, transparent push button over a face or an image.
QPushButton* cover(QWidget* parent, const char* name, const QRect& geometry, bool borderless);
// The face's colour, and its colour under the mouse, with rounded corners.
void style_face(QWidget* face, const QColor& colour, const QColor& hover);
// The font "Tahoma" at that size and weight; a label's font then shrinks until its text fits
// (the fixed geometry was made for one language and one font).
void set_tahoma(QWidget* widget, int point_size, bool bold);
// Makes the dialog a dark, frameless, always-on-top window of the move dialogs' size and gives
// back the area its parts are laid on.
QWidget* dark_window(QDialog* dialog, const char* name, double opacity, const char* title);
// Moves the window so that its centre lies on the centre of the primary screen.
void centre_on_screen(QWidget* window);

}  // namespace dark_dialog
