#pragma once

// The modal message box of the older windows: a frameless white box with a title, a rich text
// that may hold links (opened in the system browser) and a row of buttons the caller
// describes. A button's callback runs first and may keep the box open; its action then accepts
// or rejects the box. Callers escape whatever they insert into the text.

#include <QDialog>

#include <functional>
#include <list>
#include <string>
#include <vector>

class QPushButton;

struct MessageBoxSpec {
    struct Button {
        enum style_kind : int { filled = 0, outlined = 1 };
        enum action_kind : int { accept = 0, reject = 1 };

        std::string label;  // UTF-8
        int style = filled;  // any other value: no button for this entry
        // Runs with the button's index before its action; false keeps the box open.
        std::function<bool(int)> callback;
        int action = accept;  // any other value: the box stays open
    };

    std::string title;  // UTF-8
    std::string text;   // UTF-8 rich text
    std::list<Button> buttons;
    int minimumWidth = 0;  // 0: none
    int maximumWidth = 0;  // 0: none
};

class TessalyMessageBox : public QDialog {
    Q_OBJECT

public:
    TessalyMessageBox(const MessageBoxSpec& spec, QWidget* parent);
    // A CANCEL button (unless noCancel) and an ACCEPT button, or the given accept text.
    TessalyMessageBox(std::string title, std::string text, bool noCancel, QWidget* parent, int minimumWidth = 0,
                      int maximumWidth = 0, std::string acceptText = std::string());

    // Runs the box with the window-focus listener paused; 1 after an accepting button, 0 after
    // a rejecting one or Escape.
    int exec() override;
    // Runs any dialog modally; with keepFocusListener false the listener is paused around it.
    static int execModal(QDialog* dialog, bool keepFocusListener);

    // Test knob: the made buttons, in index order.
    std::vector<QPushButton*> buttons() const;

protected:
    // A frameless white box over a white window would melt into it: it draws its own border.
    void paintEvent(QPaintEvent* event) override;

private slots:
    void button_clicked(int button_index);

private:
    struct made_button {
        QPushButton* button;
        std::string label;
        int style;
        std::function<bool(int)> callback;
        int action;
    };

    void build(const MessageBoxSpec& spec);

    std::vector<made_button> buttons_;
};
