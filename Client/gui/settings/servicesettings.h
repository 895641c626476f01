#pragma once

// The Service page of the settings dialog: what the service mode is, and the button that turns
// it on (the client ends, the systemd user unit runs it) or off, whichever fits the unit on
// disk. It acts on this computer's client, not on a record: the dialog enables it only when it
// edits the current configuration. The page writes nothing into the settings.

#include "gui/foundation/widgetcontroller.h"

#include <QWidget>

class QPushButton;

class ServiceSettingWidget : public QWidget {
    Q_OBJECT

public:
    explicit ServiceSettingWidget(QWidget* parent);
    // Shows the button that fits: deactivation while the service mode is on, else activation.
    void showActive(bool active);

    // Test knobs: the parts of this widget its tests drive.
    QPushButton* activateButton() const { return activate_; }
    QPushButton* deactivateButton() const { return deactivate_; }

signals:
    void activateClicked();
    void deactivateClicked();

private:
    QPushButton* activate_ = nullptr;
    QPushButton* deactivate_ = nullptr;
};

class ServiceSettingController : public WidgetController {
    Q_OBJECT

public:
    explicit ServiceSettingController(QWidget* parent);

public slots:
    void activate();
    void deactivate();

private:
    void updateButtons();
};
