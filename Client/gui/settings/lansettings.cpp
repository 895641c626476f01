/*
 * Ties the LAN page to the dialog's working copy: the page is filled from the copy once, then each
 * change to a connected control reads the whole page again and writes the result back.
 */
#include "gui/settings/lansettings.h"

#include "gui/settings/lansynctabsettings.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

LanSettingController::LanSettingController(serverconfig* working, QWidget* parent)
    : WidgetController(new LanSyncTabSettings(parent), nullptr), working_(working) {
    auto* page = static_cast<LanSyncTabSettings*>(widget());
    // Filled before the connects, so that loading does not run takeEdits on a half-filled page.
    page->setLanSyncSettings(working_->lansync);
    connect(page->enableSwitch(), &QCheckBox::toggled, this, &LanSettingController::takeEdits);
    // One button of each pair is enough: toggled is also sent when it goes off because the other
    // was chosen.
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
}
