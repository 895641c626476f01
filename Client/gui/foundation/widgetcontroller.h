#pragma once

// Holds one content widget and shows it in its dialog: plainly, modally, or as a popup at a
// screen point that closes as soon as it stops being the active window. The controller owns
// neither the widget nor the dialog; a dialog it builds deletes itself, and the widget with
// it, when closed.

#include <QObject>
#include <QPoint>
#include <QPointer>

class QDialog;
class QWidget;

class WidgetController : public QObject {
    Q_OBJECT

public:
    WidgetController(QWidget* widget, QObject* parent);

    void setWidget(QWidget* widget);
    QWidget* widget() const { return widget_; }

    // The widget's own dialog, its window when that is a dialog, or a styled dialog built
    // around it.
    QDialog* dialog();
    void show();
    void showModal();
    // (0, 0) leaves the placement to the window system.
    void showAt(QPoint point);

signals:
    void widgetDestroyed();
    void focusLost();
    void accepted();
    void rejected();

private slots:
    void clearWidget();

private:
    QPointer<QWidget> widget_;
};
