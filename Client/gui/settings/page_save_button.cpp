/*
 * Builds a button row whose expanding spacer takes the spare width and so pushes the button to the
 * right.
 */
#include "gui/settings/page_save_button.h"

#include "gui/foundation/gui_text.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QVariant>

QPushButton* add_page_save_button(QWidget* page, QBoxLayout* layout) {
    auto* row = new QHBoxLayout();
    row->setObjectName("saveLayout");
    row->setContentsMargins(0, 0, 0, 0);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* save = new QPushButton(gui_text("SETTINGS_SAVE"), page);
    save->setObjectName("saveBtn");
    save->setFlat(true);
    save->setMaximumHeight(22);
    save->setProperty("class", "Button small primary");
    // Enabling it later is up to the caller, through the returned pointer; the page, as parent,
    // owns the button.
    save->setEnabled(false);
    row->addWidget(save);
    layout->addLayout(row);
    return save;
}
