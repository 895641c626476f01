#pragma once

// The tray popup: a stacked window whose only page is the main menu.

#include "gui/foundation/customwidget.h"
#include "gui/foundation/widgetcontroller.h"

#include <QHash>

class MainMenuController;
class QStackedWidget;

class MainWindowWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit MainWindowWidget(QWidget* parent);

    void addPage(int id, QWidget* page);

    // Test knobs: the parts of this widget its tests drive.
    QWidget* pageOf(int id) const { return pages_.value(id); }

    QStackedWidget* stack() const { return stack_; }

private:
    QStackedWidget* stack_;
    QHash<int, QWidget*> pages_;
};

class MainWindowController : public WidgetController {
    Q_OBJECT

public:
    explicit MainWindowController(QObject* parent);

    // Test knob: the tray menu's controller its tests drive.
    MainMenuController* menuController() const { return menu_; }

private:
    MainMenuController* menu_;
};
