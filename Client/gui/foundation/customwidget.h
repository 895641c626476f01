#pragma once

// Bases shared by the GUI's widgets: the content widget of a controller, the paint that lets
// style-sheet rules draw a plain QWidget subclass, a style that draws no native decoration,
// and an invisible first focus holder.

#include <QLabel>
#include <QProxyStyle>
#include <QWidget>

// Paints the widget's style-sheet background and border.
void paintStyledWidget(QWidget* widget);

class CustomWidget : public QWidget {
    Q_OBJECT

public:
    explicit CustomWidget(QWidget* parent);

signals:
    void displayed();
    void hidden();
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// Whatever the style sheet does not describe is not drawn at all.
class FakeStyle : public QProxyStyle {
public:
    FakeStyle() = default;
    void drawPrimitive(PrimitiveElement, const QStyleOption*, QPainter*, const QWidget*) const override {}
    void drawControl(ControlElement, const QStyleOption*, QPainter*, const QWidget*) const override {}
    void drawComplexControl(ComplexControl, const QStyleOptionComplex*, QPainter*, const QWidget*) const override {}
};

// The one FakeStyle the input widgets share: a widget does not own the style it is given, and
// the style holds no state of its own. It lives as long as the application.
FakeStyle* sharedFakeStyle();

// Takes a window's first keyboard focus so that no field is focused when it opens; once the
// focus has left it, it can never be focused again.
class FocusResetter : public QLabel {
    Q_OBJECT

public:
    explicit FocusResetter(QWidget* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
};
