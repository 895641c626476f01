/*
 * Builds the parts of a dark dialog at fixed pixel positions and fits texts into them. dark_window
 * prepares the dialog and returns the area to lay parts on; the other helpers create a child of
 * the parent they are given, or restyle or move an existing widget. They share no state, and Qt's
 * parent ownership deletes what they create.
 */
#include "gui/messages/dark_dialog_parts.h"

#include "gui/foundation/qtmiscmethods.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

namespace dark_dialog {

namespace {

QString rgb(const QColor& c) { return QString("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

}  // namespace

QLabel* label(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
              const QString& style) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    // A given style replaces the default as a whole, so it must name its own background if that is
    // to be transparent.
    l->setStyleSheet(style.isEmpty() ? QString("color: rgb(254, 254, 254); background: transparent;") : style);
    // Texts come from the catalogue and may hold a path: never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

QLabel* image(QWidget* parent, const char* name, const QRect& geometry, const QString& resource) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    l->setStyleSheet("background-color: transparent;");
    l->setPixmap(QPixmap(resource));
    l->setScaledContents(true);
    return l;
}

QPushButton* cover(QWidget* parent, const char* name, const QRect& geometry, bool borderless) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setStyleSheet(borderless ? "background:transparent; border: none;" : "background:transparent;");
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void style_face(QWidget* face, const QColor& colour, const QColor& hover) {
    // The object name must be set before this call, as the rules match by it. Both colours then
    // apply to the face alone and not to labels inside it.
    const QString selector = "QWidget#" + face->objectName();
    face->setAttribute(Qt::WA_StyledBackground, true);
    face->setStyleSheet(QString("%1 { background-color: %2; border-radius: 3px; }\n"
                                "%1:hover { background-color: %3; border-radius: 3px; }")
                            .arg(selector, rgb(colour), rgb(hover)));
}

void set_tahoma(QWidget* widget, int point_size, bool bold) {
    QFont font("Tahoma");
    // setPointSize needs a positive value; zero or less keeps the size QFont starts with.
    if (point_size > 0) font.setPointSize(point_size);
    font.setBold(bold);
    font.setItalic(false);
    widget->setFont(font);
    // Fitting measures the label's text, width and wrapping, so these must be set before this
    // call.
    auto* l = qobject_cast<QLabel*>(widget);
    if (!l) return;
    if (!l->wordWrap()) {
        QtMiscMethods::fitFontToWidth(l->text(), l, 0);
        return;
    }
    // A wrapped text shrinks until its lines fit the label's height.
    while (font.pointSize() > 6 && l->heightForWidth(l->width()) > l->height()) {
        // heightForWidth measures with the label's own font, so each smaller size is set on the
        // label before the next test. From 9 points it tries 8, 7 and 6, then stops even if the
        // text is still too high.
        font.setPointSize(font.pointSize() - 1);
        l->setFont(font);
    }
}

QWidget* dark_window(QDialog* dialog, const char* name, double opacity, const char* title) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName(name);
    dialog->resize(556, 216);
    dialog->setWindowOpacity(opacity);
    // A rule without a selector also reaches child widgets, hence the transparent backgrounds of
    // the parts above.
    dialog->setStyleSheet("background-color: rgb(38, 38, 38);");
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    dialog->setWindowTitle(QString::fromUtf8(title));

    auto* main = new QWidget(dialog);
    main->setObjectName("main_widget");
    // The area is 212 high in a dialog of 216, so the lowest 4 pixels stay outside it.
    main->setGeometry(0, 0, 556, 212);
    main->setAttribute(Qt::WA_StyledBackground, true);
    main->setStyleSheet("QWidget#main_widget { background-color: rgb(38, 38, 38); }");
    return main;
}

void centre_on_screen(QWidget* window) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // move() places the window with its frame, so the frame's rectangle is the one to centre.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        window->move(frame.topLeft());
    }
}

}  // namespace dark_dialog
