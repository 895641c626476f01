#pragma once

// The Local page of the settings dialog: LAN block sharing (lansynctabsettings.h) over the
// dialog's working copy. Each edit goes into the working copy at once; an address that is not an
// IPv4 multicast group is never taken (the page marks it while multicast is chosen), the copy
// keeps the one it had. The dialog's save applies the result (lan_sharing_save.h).

#include "database/serverconfig.h"
#include "gui/foundation/widgetcontroller.h"

class LanSettingController : public WidgetController {
    Q_OBJECT

public:
    LanSettingController(serverconfig* working, QWidget* parent);

private slots:
    void takeEdits();

private:
    serverconfig* working_;
};
