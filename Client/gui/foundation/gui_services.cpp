#include "gui/foundation/gui_services.h"

#include "app/app_seams.h"
#include "app/helper_setup.h"
#include "core/seam.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/initwindows.h"
#include "gui/foundation/platform_mapper_tree_builder.h"

namespace {

class foundation_window_startup : public window_startup {
public:
    std::unique_ptr<QObject> start_windows(bool first_run) override {
        auto windows = std::make_unique<InitWindows>();
        windows->start(first_run);
        return windows;
    }
};

class program_helper_setup : public helper_setup {
public:
    bool install_helpers(bool installation) override { return ::install_helpers(installation); }
    void unregister_helpers() override { ::unregister_helpers(); }
};

}  // namespace

void install_gui_services() {
    seam<window_startup>::install(std::make_shared<foundation_window_startup>());
    seam<remote_tree_builder>::install(std::make_shared<platform_mapper_tree_builder>());
    seam<helper_setup>::install(std::make_shared<program_helper_setup>());
}
