/*
 * Puts an implementation of link_dialogs into the seam, so that callers can open the sharing
 * windows without knowing their classes. The two current dialogs are handed to controllers, while
 * the two legacy windows run modally here and return once closed.
 */
#include "gui/sharing/sharing_services.h"

#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/serverconfig.h"
#include "gui/foundation/link_dialogs.h"
#include "gui/sharing/dlinkwindow.h"
#include "gui/sharing/sharelinkemailcontroller.h"
#include "gui/sharing/ulink_window.h"
#include "gui/sharing/uploadlinkcontroller.h"

#include <memory>

namespace {

// Read from the configuration at each call, so a legacy window gets the address in force when it
// opens.
std::string base_address() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    return config.get_base_url();
}

class sharing_link_dialogs : public link_dialogs {
public:
    void open_share_link(const QStringList& local_paths) override { ShareLinkEmailController::open(local_paths); }
    void open_upload_link(const QString& local_folder) override { UploadLinkController::open(local_folder); }
    void run_legacy_download_link(const QStringList& local_paths, int task_id) override {
        // The window lives on the stack: exec() blocks until it closes, and it is destroyed on
        // return.
        DlinkWindow window(nullptr, task_id, local_paths, base_address());
        window.exec();
    }
    void run_legacy_upload_link(const QString& local_folder, int task_id) override {
        ulink_window window(nullptr, task_id, local_folder.toStdString(), base_address());
        window.exec();
    }
};

}  // namespace

void install_sharing_services() { seam<link_dialogs>::install(std::make_shared<sharing_link_dialogs>()); }
