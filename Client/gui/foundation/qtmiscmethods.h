#pragma once

// Small services the whole GUI calls: font fitting, bringing windows forward, the directory
// chooser, the line edits' context menu, drop shadows, focus and the Qt message handler.

#include <QObject>
#include <QString>

#include <vector>

class QGraphicsDropShadowEffect;
class QLineEdit;
class QMenu;
class QWidget;

class QtMiscMethods : public QObject {
    Q_OBJECT

public:
    QtMiscMethods() = delete;

    // Shrink the widget's font one point at a time (not below 1) until the text is narrower
    // (lower) than the limit minus the margin; a text that fits leaves the font untouched.
    static void fitFontToWidth(const QString& text, QWidget* widget, int margin);
    static void fitFontToHeight(const QString& text, QWidget* widget, int margin);
    static void fitFontToGivenWidth(const QString& text, int width, QWidget* widget, int margin);
    static void fitFontToGivenHeight(const QString& text, int height, QWidget* widget, int margin);
    // Every widget gets the smallest font of the list (the first of that size).
    static void equaliseFonts(const std::vector<QWidget*>& widgets);

    // Pulls the window above other programs' windows without leaving it on top.
    static void bringToFront(QWidget* window);
    static void showActive(QWidget* window);
    static void giveFocus(QWidget* widget);
    // Empty when the user cancels.
    static QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);
    // The translated edit menu of a line edit, a child of it; null without an edit.
    static QMenu* contextMenu(QLineEdit* edit);
    static QGraphicsDropShadowEffect* dropShadow(int xOffset, int yOffset, int blurRadius, int red, int green,
                                                 int blue, int alpha);
    // Minimum and maximum size become the current size.
    static void fixSize(QWidget* widget);
    // false: Qt's own messages are dropped and a fatal one aborts; true: Qt's default handler.
    static void installMessageHandler(bool restoreDefault);
};
