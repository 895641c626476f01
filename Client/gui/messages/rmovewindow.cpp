/*
 * Lays out a small frameless notice at fixed positions, with an icon, a translated refusal text
 * and an OK button that closes it. All the work is in the constructor; showing the window is left
 * to the caller.
 */
#include "gui/messages/rmovewindow.h"

#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/messages/message_images.h"

#include <QLabel>
#include <QPixmap>
#include <QIcon>
#include <QPushButton>

RMoveWindow::RMoveWindow(int /*taskId*/, std::list<std::string> /*paths*/, QWidget* parent) : QDialog(parent) {
    register_message_images();
    // Must precede the children, whose positions and sizes are computed from width() and height().
    resize(400, 90);
    setWindowTitle(QString());
    setStyleSheet("QDialog { background-color: #252525; }");
    setWindowOpacity(0.95);
    // Without a frame there is no title bar to close the window by, which leaves the OK button and
    // Escape.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const QFont font = AppFonts::instance()->regular10();

    auto* icon = new QLabel(this);
    icon->setObjectName("icon");
    icon->move(10, 10);
    icon->setFixedWidth(100);
    icon->setFixedHeight(70);
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Fits the picture into 56 x 56 with its proportions kept, inside a label of 100 x 70.
    icon->setPixmap(QPixmap(":/information-icon.png").scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    text_ = new QLabel(this);
    text_->setObjectName("text");
    text_->move(100, 10);
    // 400 - 120 = 280 wide from x 100, so the text ends 20 pixels before the right edge.
    text_->setFixedSize(width() - 120, 50);
    text_->setStyleSheet("QLabel {color: white;}");
    text_->setFont(font);
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    text_->setText(gui_text("TL_GUI_HANDLE_MOVE_NO_RIGHT"));

    ok_ = new QPushButton(this);
    ok_->setObjectName("okButton");
    // 400 - 130 = 270 and 90 - 30 = 60, which leaves a 10 pixel margin to the right of and below
    // the 120 x 20 button.
    ok_->move(width() - 130, height() - 30);
    ok_->setFixedSize(120, 20);
    ok_->setText("OK");
    ok_->setIcon(QIcon(":/cross-ico.png"));
    ok_->setFont(font);
    ok_->setStyleSheet("QPushButton { background-color: #444444; color: white;} QPushButton:focus {border:none;}");
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}
