/*
 * Builds the tab bar from one table and ties each added page to its button. The table's order
 * gives the index that addPage and selectTab take, from 0 for General to 6 for the LAN tab.
 * Switching goes through a button's click, whether the user or the code causes it, so the checked
 * tab and the visible page change together. Closing the widget reaches the pages through the
 * closed signal.
 */
#include "gui/settings/settingwidget.h"

#include "gui/foundation/gui_text.h"
#include "gui/settings/settings_dialog_resources.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace {

struct tab_entry {
    const char* object_name;
    const char* icon;  // ":/icons/<icon>-focus" checked, "-active" unchecked
    const char* text_key;
};

// The position in this table is the tab index, so reordering the entries changes which button a
// page gets in addPage.
const tab_entry tabs[] = {
    {"generalTab", "info", "SETTINGS_GENERAL"},
    {"userTab", "user", "SETTINGS_USER"},
    {"folderTab", "folder", "SETTINGS_FOLDERS"},
    {"bandwidthTab", "bandwidth", "SETTINGS_BANDWIDTH"},
    {"proxyTab", "proxy", "SETTINGS_PROXY"},
    {"serviceTab", "service", "SETTINGS_SERVICE"},
    {"lanTab", "lan", "TL_GUI_MENU_LAN_SYNC"},
};

QToolButton* make_tab_button(const tab_entry& entry, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(entry.object_name);
    button->setCheckable(true);
    // Exclusive among the buttons with the same parent, so they must all be children of the bar:
    // checking one then unchecks the one before.
    button->setAutoExclusive(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setArrowType(Qt::NoArrow);
    button->setIconSize(QSize(30, 30));
    button->setMinimumWidth(59);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QIcon icon;
    icon.addFile(QString(":/icons/%1-focus").arg(entry.icon), QSize(), QIcon::Normal, QIcon::On);
    icon.addFile(QString(":/icons/%1-active").arg(entry.icon), QSize(), QIcon::Normal, QIcon::Off);
    button->setIcon(icon);
    button->setProperty("class", "Tab");
    return button;
}

}  // namespace

SettingWidget::SettingWidget(QWidget* parent) : CustomWidget(parent) {
    register_settings_dialog_resources();
    if (objectName().isEmpty()) setObjectName("SettingWidget");
    resize(400, 377);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QWidget(this);
    bar->setObjectName("settingTabs");
    bar->setMinimumHeight(80);
    tab_layout_ = new QHBoxLayout(bar);
    tab_layout_->setObjectName("horizontalLayout_2");
    tab_layout_->setSpacing(0);
    tab_layout_->setContentsMargins(16, 16, 16, 16);
    for (const tab_entry& entry : tabs) tab_layout_->addWidget(make_tab_button(entry, bar), 0, Qt::AlignVCenter);
    outer->addWidget(bar);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName("stackedWidget");
    stack_->setCurrentIndex(-1);
    outer->addWidget(stack_);

    // The texts are set before the resize below, because the bar's size hint has to include them.
    for (const tab_entry& entry : tabs)
        if (auto* button = bar->findChild<QToolButton*>(entry.object_name)) button->setText(gui_text(entry.text_key));
    // The tab names do not fit 400 pixels in every language: the dialog grows rather than cut them.
    resize(std::max(width(), bar->sizeHint().width()), height());
}

// Closing here still finds the pages alive: child widgets are deleted later, by the base class
// destructor.
SettingWidget::~SettingWidget() {
    // The pages do their closing work, and the controller writes the settings, whichever way the
    // dialog goes.
    close();
}

// The stack takes the page as its child. Enabled pages come to the front as they are added, so
// after several calls the last enabled one is showing until selectTab picks another.
void SettingWidget::addPage(int index, QWidget* page, bool enabled) {
    if (index < 0 || index >= tab_layout_->count() || !page) return;
    auto* button = qobject_cast<QToolButton*>(tab_layout_->itemAt(index)->widget());
    if (!button) return;
    button->setEnabled(enabled);
    stack_->addWidget(page);
    connect(this, &CustomWidget::closed, page, &QWidget::close);
    // The page is selected by pointer, since its place in the stack follows the order of adding
    // and not the tab index: with tabs 0 and 4 added, page 4 sits at stack position 1.
    connect(
        button, &QToolButton::clicked, stack_, [this, page] { stack_->setCurrentWidget(page); }, Qt::DirectConnection);
    if (enabled) button->click();
    buttons_.insert(index, button);
}

// Qt ignores click() on a disabled button, so a page added as disabled cannot be brought forward
// from here either.
void SettingWidget::selectTab(int tabId) {
    if (QToolButton* button = buttons_.value(tabId, nullptr)) button->click();
}
