/*
 * Builds the settings dialog's page with the platform and the user name, and connects its two
 * buttons to the reset and repair of the configuration. The widget only displays text and passes
 * clicks on as signals; the controller fills it once, when constructed, and decides what a click
 * does. Each action runs only after settings_confirm agrees. The fields are read-only, so nothing
 * flows back from the page to the configuration.
 */
#include "gui/settings/usersettings.h"

#include "app/configuration_repair.h"
#include "gui/foundation/gui_text.h"
#include "gui/settings/settings_messages.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Stacks a label over its input, 8 pixels apart. Both arrive without a parent, and the frame takes
// ownership of them here.
QFrame* field_frame(QWidget* parent, const char* name, const char* layout_name, QLabel* label, QLineEdit* input) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* layout = new QVBoxLayout(frame);
    layout->setObjectName(layout_name);
    layout->setSpacing(8);
    layout->setContentsMargins(0, 0, 0, 0);
    label->setParent(frame);
    input->setParent(frame);
    layout->addWidget(label);
    layout->addWidget(input);
    return frame;
}

// Read-only rather than disabled, so the text can still be selected and copied. Qt draws the
// placeholder only while the text is empty.
QLineEdit* read_only_input(const char* name, const QString& placeholder) {
    auto* input = new QLineEdit();
    input->setObjectName(name);
    input->setReadOnly(true);
    // A dynamic property that style sheet selectors can match. Qt does not restyle a widget by
    // itself when such a property changes, so it is set before the widget is first shown.
    input->setProperty("class", "LineInput small");
    input->setPlaceholderText(placeholder);
    return input;
}

QLabel* heading(const char* name, const char* key) {
    auto* label = new QLabel(gui_text(key));
    label->setObjectName(name);
    label->setProperty("class", "Body2_sb");
    return label;
}

}  // namespace

UserSettingWidget::UserSettingWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("UserSettingWidget");
    resize(400, 320);
    setStyleSheet(QString());
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_3");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    outer->addWidget(frame);
    auto* inner = new QVBoxLayout(frame);
    inner->setObjectName("verticalLayout_2");
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);

    auto* fields = new QVBoxLayout();
    fields->setObjectName("verticalLayout");
    fields->setSpacing(24);
    fields->setContentsMargins(32, 24, 32, 24);
    platform_ = read_only_input("addrInput", QStringLiteral("kestrova.example.com"));
    user_ = read_only_input("idInput", QStringLiteral("Jane Doe"));
    user_->setMaximumHeight(24);
    fields->addWidget(field_frame(frame, "frame_2", "verticalLayout_4", heading("platform", "USER_SETTINGS_PLATFORM"),
                                  platform_));
    fields->addWidget(field_frame(frame, "frame_3", "verticalLayout_5", heading("id", "USER_SETTINGS_ID"), user_));
    // Takes up the spare height, which keeps the two fields together at the top.
    fields->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The stretch of 1 gives the extra height to the fields, so the button row keeps its own
    // height at the bottom.
    inner->addLayout(fields, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("horizontalLayout_2");
    buttons->setSpacing(12);
    buttons->setContentsMargins(32, 24, 32, 24);
    // The expanding space comes first and pushes both buttons to the right.
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* reset = new QPushButton(gui_text("USER_SETTINGS_RESET"), frame);
    reset->setObjectName("resetBtn");
    reset->setProperty("class", "Button primary small");
    auto* repair = new QPushButton(gui_text("USER_SETTINGS_REPAIR"), frame);
    repair->setObjectName("repairBtn");
    repair->setProperty("class", "Button secondary small");
    buttons->addWidget(reset);
    buttons->addWidget(repair);
    inner->addLayout(buttons);

    // Signal connected to signal: a click is emitted again as the page's own, so the controller
    // need not know the buttons.
    connect(reset, &QPushButton::clicked, this, &UserSettingWidget::resetButtonClicked);
    connect(repair, &QPushButton::clicked, this, &UserSettingWidget::repairButtonClicked);
}

void UserSettingWidget::showAccount(const QString& platform, const QString& user) {
    platform_->setText(platform);
    user_->setText(user);
}

// The configuration must not be null. It is read here and the pointer is not kept, so later
// changes to it do not reach the page.
UserSettingController::UserSettingController(const serverconfig* working, QWidget* parent)
    : WidgetController(new UserSettingWidget(parent), nullptr) {
    // The cast relies on widget() returning the page handed to the base class just above.
    auto* page = static_cast<UserSettingWidget*>(widget());
    // The platform as its address is typed, its port included.
    page->showAccount(QString::fromStdString(working->get_base_url()), QString::fromStdString(working->username));
    connect(page, &UserSettingWidget::resetButtonClicked, this, &UserSettingController::resetConfig);
    connect(page, &UserSettingWidget::repairButtonClicked, this, &UserSettingController::repairConfig);
}

// The question is asked in the slot rather than at the button, so it also covers callers other
// than the page. A refusal changes nothing.
void UserSettingController::resetConfig() {
    if (settings_confirm(gui_text("RESET_CONFIG"))) reset_configuration();
}

void UserSettingController::repairConfig() {
    if (settings_confirm(gui_text("REPAIR_CONFIG"))) repair_configuration();
}
