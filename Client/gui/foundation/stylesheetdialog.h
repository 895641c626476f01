#pragma once

// The dialog of every newer window: it carries the application style sheet, paints its own
// style-sheet background, reloads the sheet on F5 / Ctrl+R or from a dropped .qss/.css file,
// and says when it stops being the active window.

#include <QDialog>
#include <QList>

class StyleSheetDialog : public QDialog {
    Q_OBJECT

public:
    StyleSheetDialog(QWidget* parent, const QList<Qt::WidgetAttribute>& attributes, Qt::WindowFlags flags);

    // Applies the file at the current style path to the whole application; a file that cannot
    // be opened changes nothing.
    void reloadStyleSheet();

    // Test knob, shared by every instance; back to the embedded sheet whenever a dialog is constructed.
    static QString styleSheetPath();

signals:
    void focusLost();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
};
