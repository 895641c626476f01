#include "gui/settings/legacy_settings_services.h"

#include "core/seam.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/tessalysettingswindow.h"

#include <QPointer>

namespace {

class start_up_settings_window : public legacy_settings_window {
public:
    void create(QObject* hub) override {
        if (window_) return;
        // Lives as long as the process, like the hub it stands beside.
        window_ = new TessalySettingsWindow(nullptr);
        window_->setMainWindow(hub);
    }

private:
    QPointer<TessalySettingsWindow> window_;
};

}  // namespace

void install_legacy_settings_window() {
    seam<legacy_settings_window>::install(std::make_shared<start_up_settings_window>());
}
