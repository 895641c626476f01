#pragma once

// The title a window shows on the desktop, and what in it would puzzle a user: a name of the
// code instead of words, or the product named twice.

#include <QGuiApplication>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gui_test {

inline const char* const gui_languages[] = {"en", "fr", "de", "es", "pt", "cn"};

// The product's name, which the program gives the application as its display name.
inline const QString product_name = QStringLiteral("Kestrova Derav");

// Qt's X11 and Wayland windows add the application's display name after " — " to a title that
// does not end with it; an empty title shows the name alone.
inline QString shown_title(const QWidget& window) {
    const QString title = window.windowTitle();
    if (title.endsWith(product_name)) return title;
    return title.isEmpty() ? product_name : title + QString::fromUtf8(" \u2014 ") + product_name;
}

// Empty when the shown title is fit for a user, else what is wrong with it.
inline std::string title_fault(const QWidget& window) {
    const QString shown = shown_title(window);
    if (shown.count(product_name) != 1) return "names the product " + std::to_string(shown.count(product_name)) + " times";
    QString rest = shown;
    rest.remove(product_name);
    // A word with capitals inside it (TessalyMessageBox, DlinkWindow) is a name of the code.
    static const QRegularExpression code_name(QStringLiteral("[A-Za-z]*[a-z][A-Z][A-Za-z]*"));
    const QRegularExpressionMatch match = code_name.match(rest);
    if (match.hasMatch()) return "holds the code's name " + match.captured().toStdString();
    for (const QString& word : {window.objectName(), QString::fromLatin1(window.metaObject()->className()),
                                QStringLiteral("Tessaly"), QStringLiteral("Dialog")})
        if (!word.isEmpty() && rest.contains(word)) return "holds the code's name " + word.toStdString();
    return {};
}

// A window the client opens, made fresh for each language.
struct titled_window {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

}  // namespace gui_test
