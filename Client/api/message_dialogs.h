#pragma once

// The GUI's message dialogs, as far as the sign-in shows them. Filled by the GUI at start-up
// (tests answer them); nothing installed means no dialog can be shown, and the sign-in then goes
// on without its explanatory dialogs.

#include <QString>

#include <functional>
#include <memory>

class message_dialogs {
public:
    enum icon : int { information = 0, warning = 1, error = 2 };
    // Buttons whose flag is absent are hidden.
    enum button : int { ok = 1, cancel = 2, continue_on = 4 };

    // A dialog shown without waiting.
    class dialog {
    public:
        virtual ~dialog() = default;
        virtual void hide() = 0;
        // Closes it without an answer.
        virtual void close() = 0;
    };

    virtual ~message_dialogs() = default;

    // A modal dialog, raised and shown, not waited for. `answered` runs once on the GUI thread
    // with 1 (OK or Continue) or 0 (Cancel, or the window closed by the user).
    virtual std::shared_ptr<dialog> show(int icon, int buttons, const QString& text,
                                         std::function<void(int)> answered) = 0;
    // A modal dialog in its own event loop; 1 or 0 as above once it closes.
    virtual int exec(int icon, int buttons, const QString& text) = 0;
};
