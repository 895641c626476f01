#include "app/engine_services.h"

#include "api/api_seams.h"
#include "app/cronthread.h"
#include "app/held_uploads_task.h"
#include "app/helper_setup.h"
#include "app/program_modes.h"
#include "app/program_stop.h"
#include "app/report_export.h"
#include "app/request_helpers.h"
#include "app/service.h"
#include "app/update_check.h"
#include "app/updatetask.h"
#include "core/seam.h"
#include "database/database_services.h"
#include "engine/engine_seams.h"
#include "engine/startup_services.h"
#include "filesystem/filesystem_services.h"
#include "shellserver/service_installation.h"
#include "shellserver/shellserver_seams.h"
#include "shellserver/tcp_server.h"
#include "transfers/transfer_seams.h"

namespace {

constexpr std::uint64_t update_interval_microseconds = 10'800'000'000ULL;  // three hours

class program_startup_services : public startup_services {
public:
    void start_command_server(const std::vector<synctask>& tasks) override { TcpServer::instance()->start(tasks); }
    // Started once per process; a second engine start-up adds no second update check.
    void start_scheduler() override {
        cronthread::holder* holder = cronthread::instance();
        if (!cronthread::start(holder)) return;
        cronthread::add_task(holder, std::make_unique<updatetask>(update_interval_microseconds, 0));
        cronthread::add_task(holder, std::make_unique<held_uploads_task>());
    }
    bool ask_password_reset() override { return ask_gui_password_reset(); }
};

class service_unit_query : public service_installation {
public:
    bool is_service_installed(const std::string& name, bool& exists) override {
        return kestro::service::is_service_installed(name, exists);
    }
};

}  // namespace

void install_engine_services() {
    // Without these the lower layers find no session, transfers or configuration: no LAN blocks,
    // no session dropped when the platform is lost, no rights or quotas read.
    install_database_services();
    install_api_seams();
    install_transfer_seams();
    install_engine_seams();
    // Without it the platform's order to delete the user's content stops at "service unavailable".
    install_filesystem_services();
    // Without these the engine's states reach no store and the overlays show nothing.
    install_shellserver_seams();
    seam<startup_services>::install(std::make_shared<program_startup_services>());
    seam<service_installation>::install(std::make_shared<service_unit_query>());
    install_update_service();
    install_report_services();
    install_helper_services();
    program_modes::install_run_mode();
    install_program_stop();
}
