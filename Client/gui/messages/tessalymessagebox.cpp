/*
 * Builds a modal box from a MessageBoxSpec and turns clicks into its result. Both constructors end
 * in build(), the short one after short_spec has packed its arguments into a spec. build() stores
 * each button with its callback and action in buttons_, and a click reaches button_clicked with
 * the index into that vector. There the callback may veto, and otherwise the action ends the event
 * loop that exec() runs through execModal.
 */
#include "gui/messages/tessalymessagebox.h"

#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/windowfocuslistener.h"
#include "gui/messages/slot_guard.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Indexed by style_kind, so the order must follow the enum: 0 is filled, 1 outlined. build() skips
// other styles before it reads this table.
const char* const button_styles[] = {
    "background-color: #D73F3F; color: white; border-radius: 15px; padding: 3.5px 16px;",
    "background-color: transparent; color: #D73F3F; border: 1px solid #D73F3F; border-radius: 15px; "
    "padding: 3.5px 16px;",
};

MessageBoxSpec short_spec(std::string title, std::string text, bool no_cancel, int minimum_width,
                          int maximum_width, std::string accept_text) {
    MessageBoxSpec spec;
    spec.title = std::move(title);
    spec.text = std::move(text);
    spec.minimumWidth = minimum_width;
    spec.maximumWidth = maximum_width;
    // CANCEL goes in first and so stands before the accepting button, whose index is 1 with it and
    // 0 without. Neither has a callback, so a click goes straight to the action.
    if (!no_cancel)
        spec.buttons.push_back({gui_text("TL_GUI_CANCEL_BUTTON").toStdString(), MessageBoxSpec::Button::outlined,
                                nullptr, MessageBoxSpec::Button::reject});
    if (accept_text.empty()) accept_text = gui_text("TL_GUI_ACCEPT_BUTTON").toStdString();
    spec.buttons.push_back({accept_text, MessageBoxSpec::Button::filled, nullptr, MessageBoxSpec::Button::accept});
    return spec;
}

}  // namespace

TessalyMessageBox::TessalyMessageBox(const MessageBoxSpec& spec, QWidget* parent) : QDialog(parent) { build(spec); }

TessalyMessageBox::TessalyMessageBox(std::string title, std::string text, bool noCancel, QWidget* parent,
                                     int minimumWidth, int maximumWidth, std::string acceptText)
    : QDialog(parent) {
    build(short_spec(std::move(title), std::move(text), noCancel, minimumWidth, maximumWidth, std::move(acceptText)));
}

void TessalyMessageBox::build(const MessageBoxSpec& spec) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TessalyMessageBox"));
    resize(350, 190);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(0, 0);
    // The box's own title names the window; the desktop adds the product's name.
    setWindowTitle(QString::fromStdString(spec.title));
    setStyleSheet(QStringLiteral("background-color: white;"));

    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("MessageBoxTitle"));
    title->setFont(AppFonts::instance()->semilight11());
    title->setTextFormat(Qt::PlainText);
    title->setText(QString::fromStdString(spec.title));
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setContentsMargins(0, 0, 0, 0);
    column->addWidget(title);

    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("MessageBoxBackground"));
    background->setStyleSheet(QStringLiteral("background-color: white;"));
    auto* grid = new QGridLayout(background);
    auto* focus_sink = new FocusResetter(background);
    focus_sink->setFixedSize(10, 10);
    grid->addWidget(focus_sink, 1, 0);
    auto* text = new QLabel(background);
    text->setObjectName(QStringLiteral("MessageBoxText"));
    text->setFont(AppFonts::instance()->regular10());
    text->setWordWrap(true);
    text->setMaximumSize(1000, 1000);
    text->setTextFormat(Qt::RichText);
    text->setTextInteractionFlags(Qt::TextBrowserInteraction);
    text->setOpenExternalLinks(true);
    text->setText(QString::fromStdString(spec.text));
    grid->addWidget(text, 2, 1, 1, 4);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->setContentsMargins(0, 0, 0, 0);
    grid->addLayout(row, 3, 1, 2, 5, Qt::AlignRight | Qt::AlignBottom);
    column->addWidget(background);

    int tallest = 0;
    for (const MessageBoxSpec::Button& described : spec.buttons) {
        // A skipped entry uses up no index: for styles filled, 7, outlined the last button gets
        // index 1, not 2, and that is the number its callback receives.
        if (described.style != MessageBoxSpec::Button::filled && described.style != MessageBoxSpec::Button::outlined)
            continue;
        auto* button = new QPushButton(QString::fromStdString(described.label), this);
        button->setStyleSheet(QLatin1String(button_styles[described.style]));
        const int index = int(buttons_.size());
        buttons_.push_back({button, described.label, described.style, described.callback, described.action});
        // Captures the index, not a reference to the element, because buttons_ may reallocate
        // while it grows.
        connect(button, &QPushButton::clicked, this, [this, index] { button_clicked(index); });
        tallest = std::max(tallest, button->sizeHint().height());
    }
    // A second pass, since the tallest hint is known only once all buttons exist: hints of 26 and
    // 30 give both a minimum height of 30.
    for (const made_button& made : buttons_) {
        made.button->setMinimumHeight(tallest);
        row->addWidget(made.button);
    }

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    if (spec.minimumWidth != 0) setMinimumWidth(spec.minimumWidth);
    if (spec.maximumWidth != 0) setMaximumWidth(spec.maximumWidth);
    // Comes after the width limits so that the fitted size respects them; it replaces the 350 by
    // 190 set at the start.
    adjustSize();

    // The focus starts on this small widget, so no button holds it when the box opens.
    focus_sink->setFocusPolicy(Qt::StrongFocus);
    focus_sink->setFocus();
}

void TessalyMessageBox::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(0xCF, 0xCF, 0xCF));
    painter.setBrush(Qt::NoBrush);
    // The outline reaches one pixel past the rectangle's size. In a box of 350 by 190 the
    // rectangle is 349 by 189, which puts the right and bottom lines on the last visible pixels.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

std::vector<QPushButton*> TessalyMessageBox::buttons() const {
    std::vector<QPushButton*> made;
    for (const made_button& b : buttons_) made.push_back(b.button);
    return made;
}

void TessalyMessageBox::button_clicked(int button_index) {
    if (button_index < 0 || button_index >= int(buttons_.size())) return;
    // A copy: the callback may close the box.
    const made_button pressed = buttons_[std::size_t(button_index)];
    if (pressed.callback) {
        // A callback that fails keeps the box open, as one that refuses.
        bool close = false;
        run_guarded("Bouton de boite de message", [&] { close = pressed.callback(button_index); });
        if (!close) return;
    }
    // accept() makes exec() return 1 and reject() 0; with another action nothing closes, even
    // after a callback that returned true.
    if (pressed.action == MessageBoxSpec::Button::accept)
        accept();
    else if (pressed.action == MessageBoxSpec::Button::reject)
        reject();
}

int TessalyMessageBox::exec() { return execModal(this, false); }

// Both calls name QDialog::exec() explicitly. On a TessalyMessageBox the virtual exec() would come
// back here and recurse without end; for other dialogs an override of exec() is skipped too.
int TessalyMessageBox::execModal(QDialog* dialog, bool keepFocusListener) {
    if (keepFocusListener) return dialog->QDialog::exec();
    windowfocuslistener::instance()->stop();
    const int result = dialog->QDialog::exec();
    windowfocuslistener::instance()->start();
    return result;
}
