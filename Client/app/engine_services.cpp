#include "app/engine_services.h"

#include "app/request_helpers.h"
#include "core/logger.h"
#include "core/seam.h"
#include "engine/engine_seams.h"
#include "engine/startup_services.h"
#include "shellserver/tcp_server.h"

namespace {

class program_startup_services : public startup_services {
public:
    void start_command_server(const std::vector<synctask>& tasks) override { TcpServer::instance()->start(tasks); }
    void start_scheduler() override {
        logger::instance()->log("[APP] Planificateur non disponible dans ce programme", loglevel::debug);
    }
    bool ask_password_reset() override { return ask_gui_password_reset(); }
};

}  // namespace

void install_engine_services() {
    install_engine_seams();
    seam<startup_services>::install(std::make_shared<program_startup_services>());
}
