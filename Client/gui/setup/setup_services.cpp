/*
 * Fills two seams with small adapters: one starts a SetupController and shows it, the other makes
 * a ConnectionPanel under the parent its caller passes.
 */
#include "gui/setup/setup_services.h"

#include "core/seam.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/connection_panel_factory.h"
#include "gui/setup/connectionpanel.h"
#include "gui/setup/setupcontroller.h"

#include <QWidget>

#include <memory>

namespace {

class setup_window : public setup_flow {
public:
    void show(std::function<void()> finished) override {
        // Lives until the process ends, as the flow runs once per start.
        auto* setup = new SetupController(nullptr);
        // The lambda holds its own copy of the callback, so it may fire long after this call
        // returned; an empty callback is skipped.
        QObject::connect(setup, &SetupController::finished, setup, [finished] {
            if (finished) finished();
        });
        setup->show();
    }
};

class connection_panels : public connection_panel_factory {
public:
    QWidget* create(QWidget* parent) override { return new ConnectionPanel(parent); }
};

}  // namespace

void install_setup_services() {
    seam<setup_flow>::install(std::make_shared<setup_window>());
    seam<connection_panel_factory>::install(std::make_shared<connection_panels>());
}
