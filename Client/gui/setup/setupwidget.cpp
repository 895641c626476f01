/*
 * Shows one page at a time and keeps, for each page id, a record of its widget and its links to
 * other pages. The navigation slots go through follow, which reads one link of the current record
 * and passes the target to setCurrentPage. Pages have to be added before they are linked.
 */
#include "gui/setup/setupwidget.h"

#include "gui/foundation/qtmiscmethods.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>

SetupWidget::SetupWidget(QWidget* parent) : CustomWidget(parent) {
    if (objectName().isEmpty()) setObjectName("SetupWidget");
    resize(736, 432);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QString());
    layout_ = new QHBoxLayout(this);
    layout_->setObjectName("horizontalLayout");
    layout_->setSpacing(0);
    layout_->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    stack_->setObjectName("stackedWidget");
    stack_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stack_->setMaximumSize(16777215, 16777215);
    layout_->addWidget(stack_);
}

void SetupWidget::addPage(int id, QWidget* page) {
    stack_->addWidget(page);
    SetupPage record;
    record.widget = page;
    // Adding an id again replaces its record and resets its links to 0.
    pages_.insert(id, record);
    // current_ is -1 until a page has been shown, so the first usable page appears without a
    // further call.
    if (current_ == -1) setCurrentPage(id);
}

void SetupWidget::setPageSequence(const QVector<int>& ids) {
    // Links neighbours in both directions: {0, 1, 2} sets 0 to 1 and 1 to 2 as next, 1 to 0 and 2
    // to 1 as previous. The outer ends keep what they had, and a list of fewer than two ids
    // changes nothing.
    for (int i = 0; i + 1 < ids.size(); ++i) {
        const int a = ids[i];
        const int b = ids[i + 1];
        if (!pages_.contains(a) || !pages_.contains(b)) continue;
        pages_[a].next = b;
        pages_[b].previous = a;
    }
}

void SetupWidget::setCurrentPage(int id) {
    const auto it = pages_.constFind(id);
    if (it == pages_.constEnd() || !it->widget) return;
    stack_->setCurrentWidget(it->widget);
    it->widget->setEnabled(true);
    current_ = id;
}

void SetupWidget::follow(Link link) {
    const auto it = pages_.constFind(current_);
    if (it == pages_.constEnd() || !it->widget) return;
    int target = 0;
    switch (link) {
    case Link::Next: target = it->next; break;
    case Link::Previous: target = it->previous; break;
    case Link::Parent: target = it->parent; break;
    case Link::Child: target = it->child; break;
    }
    setCurrentPage(target);
}

void SetupWidget::goToNextPage() {
    // After the browser sign-in the setup window must come back above the browser.
    QPointer<QWidget> top = window();
    follow(Link::Next);
    if (top) QtMiscMethods::bringToFront(top);
}

void SetupWidget::goToPreviousPage() { follow(Link::Previous); }
void SetupWidget::goToChildPage() { follow(Link::Child); }
void SetupWidget::goToParentPage() { follow(Link::Parent); }
