/*
 * Gives line edits a shared style and a replacement context menu, and adds a placeholder held as
 * the edit's actual text. showing_ tells whether the current text is that placeholder: the slots
 * for text and cursor changes maintain it, and realText relies on it. The class changes its own
 * text with signals blocked, so onTextChanged is not entered again. The property is set first and
 * the style applied afterwards.
 */
#include "gui/foundation/tessalylineedit.h"

#include "gui/foundation/customwidget.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/style_state.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalBlocker>

TessalyLineEdit::TessalyLineEdit(QWidget* parent) : QLineEdit(parent) { setStyle(sharedFakeStyle()); }

void TessalyLineEdit::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = QtMiscMethods::contextMenu(this)) menu->popup(event->globalPos());
}

PlaceHolderLineEdit::PlaceHolderLineEdit(QWidget* parent) : TessalyLineEdit(parent) {
    setProperty("placeholder", QStringLiteral("false"));
    connect(this, &QLineEdit::textChanged, this, &PlaceHolderLineEdit::onTextChanged);
    connect(this, &QLineEdit::cursorPositionChanged, this, &PlaceHolderLineEdit::onCursorPositionChanged);
}

// Sets the property but does not repolish; both callers do that afterwards.
void PlaceHolderLineEdit::showPlaceholder() {
    showing_ = true;
    {
        const QSignalBlocker quiet(this);
        setText(placeholder_);
        setCursorPosition(0);
    }
    setProperty("placeholder", QStringLiteral("true"));
}

void PlaceHolderLineEdit::setPlaceHolderText(const QString& text) {
    placeholder_ = text;
    bool changed = false;
    if (!text.isEmpty()) {
        // Also true while an older placeholder shows, so the new text replaces it; typed text is
        // left alone.
        if (realText().isEmpty()) {
            showPlaceholder();
            changed = true;
        }
    } else if (showing_) {
        showing_ = false;
        {
            const QSignalBlocker quiet(this);
            clear();
        }
        setProperty("placeholder", QStringLiteral("false"));
        changed = true;
    }
    if (changed) repolish(this);
}

QString PlaceHolderLineEdit::realText() const { return showing_ ? QString() : text(); }

void PlaceHolderLineEdit::keyPressEvent(QKeyEvent* event) {
    // With the cursor held at 0, Delete would otherwise remove the placeholder's first character.
    if (showing_ && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        event->accept();
        return;
    }
    TessalyLineEdit::keyPressEvent(event);
}

void PlaceHolderLineEdit::onCursorPositionChanged(int, int newPos) {
    // Moving to 0 raises this signal again, and the test on newPos ends the recursion.
    if (showing_ && newPos != 0) setCursorPosition(0);
}

void PlaceHolderLineEdit::onTextChanged(const QString& text) {
    if (showing_) {
        if (text == placeholder_) {
            const QSignalBlocker quiet(this);
            setText(placeholder_);
            setCursorPosition(0);
        } else {
            showing_ = false;
            // Typing happens at position 0, in front of the placeholder: with "Name" showing, a
            // typed J gives "JName", the match is at 1 and "J" remains. If the placeholder is not
            // found, the whole new text is kept.
            const int at = text.lastIndexOf(placeholder_);
            const QSignalBlocker quiet(this);
            setText(at < 0 ? text : text.left(at));
            setProperty("placeholder", QStringLiteral("false"));
        }
    } else if (text.isEmpty()) {
        if (placeholder_.isEmpty()) return;
        showPlaceholder();
    } else {
        // Ordinary typing changes no state, so it skips the repolish.
        return;
    }
    repolish(this);
}
