#include "gui/foundation/customwidget.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

void paintStyledWidget(QWidget* widget) {
    QStyleOption option;
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

FakeStyle* sharedFakeStyle() {
    static QPointer<FakeStyle> style;
    if (!style) {
        style = new FakeStyle();
        style->setParent(qApp);
    }
    return style;
}

CustomWidget::CustomWidget(QWidget* parent) : QWidget(parent) {}

void CustomWidget::closeEvent(QCloseEvent*) { emit closed(); }
void CustomWidget::showEvent(QShowEvent*) { emit displayed(); }
void CustomWidget::hideEvent(QHideEvent*) { emit hidden(); }
void CustomWidget::paintEvent(QPaintEvent*) { paintStyledWidget(this); }

FocusResetter::FocusResetter(QWidget* parent) : QLabel(parent) { installEventFilter(this); }

bool FocusResetter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::FocusOut) setFocusPolicy(Qt::NoFocus);
    return false;
}
