/*
 * Builds the service page and connects its two buttons to the service mode actions. The widget
 * only forwards clicks as signals; the controller checks the lock, acts, and then reads the state
 * of the service again to choose the visible button. It keeps no flag of its own, so the button
 * follows what the system reports, not what a click was meant to do.
 */
#include "gui/settings/servicesettings.h"

#include "app/service_unit.h"
#include "gui/foundation/gui_text.h"
#include "gui/settings/service_mode_actions.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

ServiceSettingWidget::ServiceSettingWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("ServiceSettingWidget");
    resize(400, 300);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* frame = new QFrame(this);
    frame->setObjectName("frame");
    auto* content = new QVBoxLayout(frame);
    content->setSpacing(16);
    content->setContentsMargins(32, 24, 32, 24);
    auto* title = new QLabel(gui_text("SETTINGS_SERVICE"), frame);
    title->setObjectName("title");
    title->setProperty("class", "Heading2");
    content->addWidget(title);
    auto* note = new QFrame(frame);
    note->setObjectName("note");
    note->setStyleSheet("background: #F6F6F6;");
    auto* note_layout = new QVBoxLayout(note);
    note_layout->setContentsMargins(8, 16, 8, 16);
    auto* description = new QLabel(gui_text("TL_GUI_SERVICE_DESC"), note);
    description->setObjectName("description");
    // Plain text keeps characters such as < in a translation from being read as markup.
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setProperty("class", "Body");
    note_layout->addWidget(description);
    content->addWidget(note);
    // The expanding spacer takes the spare height, which keeps the title and the note at the top.
    content->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    outer->addWidget(frame);

    auto* buttons = new QFrame(this);
    buttons->setObjectName("buttons");
    auto* button_layout = new QHBoxLayout(buttons);
    button_layout->setContentsMargins(32, 24, 32, 24);
    button_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    const auto make_button = [buttons, button_layout](const char* name, const char* key) {
        auto* button = new QPushButton(gui_text(key), buttons);
        button->setObjectName(name);
        button->setMaximumHeight(22);
        button->setProperty("class", "Button secondary small");
        button_layout->addWidget(button);
        return button;
    };
    activate_ = make_button("activateBtn", "TL_GUI_SERVICE_INSTALL");
    deactivate_ = make_button("deactivateBtn", "TL_GUI_SERVICE_UNINSTALL");
    outer->addWidget(buttons);

    connect(activate_, &QPushButton::clicked, this, &ServiceSettingWidget::activateClicked);
    connect(deactivate_, &QPushButton::clicked, this, &ServiceSettingWidget::deactivateClicked);
}

// Exactly one button is left visible; until the first call neither has been hidden, which is why
// the controller's constructor ends with updateButtons().
void ServiceSettingWidget::showActive(bool active) {
    activate_->setVisible(!active);
    deactivate_->setVisible(active);
}

// The controller gets no QObject parent, so whoever creates it must delete it; the settings dialog
// holds it in a unique_ptr. The page itself belongs to the parent widget.
ServiceSettingController::ServiceSettingController(QWidget* parent)
    : WidgetController(new ServiceSettingWidget(parent), nullptr) {
    auto* page = static_cast<ServiceSettingWidget*>(widget());
    connect(page, &ServiceSettingWidget::activateClicked, this, &ServiceSettingController::activate);
    connect(page, &ServiceSettingWidget::deactivateClicked, this, &ServiceSettingController::deactivate);
    updateButtons();
}

void ServiceSettingController::updateButtons() {
    // The pointer is tested because this runs after construction too, when the page may no longer
    // be there.
    if (auto* page = static_cast<ServiceSettingWidget*>(widget())) page->showActive(service_mode_active());
}

void ServiceSettingController::activate() {
    if (service_mode_refused_by_lock()) return;
    if (!activate_service_mode_confirmed()) {
        // Reached when the user declines or the activation fails; the state is read again in case
        // the attempt got partway.
        updateButtons();
        return;
    }
    // The service runs the client from now on.
    QCoreApplication::quit();
}

void ServiceSettingController::deactivate() {
    if (service_mode_refused_by_lock()) return;
    deactivate_service_mode();
    // If the unit is still there after the attempt, the deactivation button stays and the user can
    // try again.
    updateButtons();
}
