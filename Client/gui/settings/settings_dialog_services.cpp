/*
 * Installs an opener behind the settings_dialog interface, so that a caller of the seam can bring
 * up SettingController without knowing it.
 */
#include "gui/settings/settings_dialog_services.h"

#include "core/seam.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/settingcontroller.h"

#include <QWidget>

#include <memory>

namespace {

class settings_dialog_opener : public settings_dialog {
public:
    void open_all_pages() override {
        // 255 has all seven page bits set (1 to 64), and the missing target is what enables the
        // Service page. A null result means there is nothing to show.
        if (SettingController* controller = SettingController::open(nullptr, 255, nullptr)) controller->show();
    }
};

}  // namespace

void install_settings_dialog_services() {
    seam<settings_dialog>::install(std::make_shared<settings_dialog_opener>());
}
