#pragma once

// The Local page of the settings dialog: LAN block sharing (lansynctabsettings.h) over the
// dialog's working copy. Each edit goes into the working copy at once; an address that is not an
// IPv4 multicast group is never taken (the page marks it while multicast is chosen), the copy
// keeps the one it had. The page's Save, enabled while the page shows valid settings that are
// not the ones in force, hands them to the dialog (`saved`), which applies them at once
// (lan_sharing_save.h); closing the dialog applies them too.

#include "database/serverconfig.h"
#include "gui/foundation/widgetcontroller.h"

class LanSettingController : public WidgetController {
    Q_OBJECT

public:
    LanSettingController(serverconfig* working, QWidget* parent);

signals:
    // The working copy's LAN settings are to be put in force.
    void saved();

private slots:
    void takeEdits();
    void save();

private:
    void offer_save();

    serverconfig* working_;
    // Those of the dialog's opening, then of the last save.
    lansyncconfig in_force_;
};
