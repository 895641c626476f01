#include "gui/settings/lansettings.h"

#include "gui/settings/lan_sharing_save.h"
#include "gui/settings/lansynctabsettings.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

LanSettingController::LanSettingController(serverconfig* working, QWidget* parent)
    : WidgetController(new LanSyncTabSettings(parent), nullptr),
      working_(working),
      in_force_(working->lansync) {
    auto* page = static_cast<LanSyncTabSettings*>(widget());
    page->setLanSyncSettings(working_->lansync);
    connect(page->saveButton(), &QPushButton::clicked, this, &LanSettingController::save);
    connect(page->enableSwitch(), &QCheckBox::toggled, this, &LanSettingController::takeEdits);
    connect(page->sendReceiveChoice(), &QRadioButton::toggled, this, &LanSettingController::takeEdits);
    connect(page->multicastSwitch(), &QRadioButton::toggled, this, &LanSettingController::takeEdits);
    connect(page->addressField(), &QLineEdit::textChanged, this, &LanSettingController::takeEdits);
}

void LanSettingController::takeEdits() {
    auto* page = static_cast<LanSyncTabSettings*>(widget());
    if (!page) return;
    LanSyncSettings edited = page->lanSyncSettings();
    // Checked with broadcast chosen too: the address kept then is the one multicast takes later.
    if (!is_lan_multicast_group(QString::fromStdString(edited.multicastaddress)))
        edited.multicastaddress = working_->lansync.multicastaddress;
    working_->lansync = edited;
    offer_save();
}

void LanSettingController::offer_save() {
    auto* page = static_cast<LanSyncTabSettings*>(widget());
    if (!page) return;
    page->saveButton()->setEnabled(page->hasValidAddress() &&
                                   !same_lan_settings(working_->lansync, in_force_));
}

void LanSettingController::save() {
    in_force_ = working_->lansync;
    emit saved();
    offer_save();
}
