#pragma once

// The standard message window of the newer GUI: frameless, modal and styled, with an icon and
// a title chosen by the message type, the message, up to three answer buttons and details the
// user can unfold. It deletes itself when closed; OK and Continue answer 1, Cancel and Escape 0.

#include "gui/foundation/stylesheetdialog.h"

#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QTextBrowser;

class MessageDialog : public StyleSheetDialog {
    Q_OBJECT

public:
    enum type : char { information = 0, alert = 1, error = 2 };
    enum button : int { ok = 0x1, cancel = 0x2, continue_on = 0x4 };

    MessageDialog(char type, const int& buttons, QString text, QWidget* parent);

    // Empty details hide the Details button; otherwise the button is shown and the details
    // folded until it is pressed.
    void setDetails(const QString& details);
    // Shows the details at once, as a press of "Details" would.
    void unfoldDetails();

private slots:
    void updateDetails();

private:
    void buildForm();

    QFrame* frame_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QScrollArea* scroll_area_ = nullptr;
    QTextBrowser* detail_text_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* continue_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* detail_button_ = nullptr;
};
