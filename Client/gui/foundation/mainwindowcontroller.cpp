/*
 * Builds the popup window and puts the main menu into its stack as page 0. The controller creates
 * the window first, because the menu controller takes it as an argument and the menu's widget is
 * then handed to addPage.
 */
#include "gui/foundation/mainwindowcontroller.h"

#include "gui/foundation/foundation_resources.h"
#include "gui/foundation/mainmenucontroller.h"

#include <QStackedWidget>
#include <QVBoxLayout>

MainWindowWidget::MainWindowWidget(QWidget* parent) : CustomWidget(parent) {
    register_foundation_resources();
    setObjectName(QStringLiteral("MainWindowWidget"));
    resize(360, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_2"));
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("stackedWidget"));
    stack_->setMinimumSize(360, 512);
    stack_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(stack_);
}

// The stack shows the first page added by itself. Adding under a used id redirects the lookup,
// while the earlier page stays in the stack.
void MainWindowWidget::addPage(int id, QWidget* page) {
    if (!page) return;
    stack_->addWidget(page);
    pages_.insert(id, page);
}

MainWindowController::MainWindowController(QObject* parent)
    : WidgetController(new MainWindowWidget(nullptr), parent) {
    auto* window = static_cast<MainWindowWidget*>(widget());
    menu_ = new MainMenuController(window);
    window->addPage(0, menu_->widget());
}
