#include "app/process_main.h"

#include "app/gui_main.h"
#include "app/libcurl_init.h"
#include "app/prescan.h"
#include "app/program_modes.h"
#include "app/service.h"
#include "app/usage.h"
#include "core/logger.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The engine's threads are never stopped: the process ends with them. Ending it here keeps
// the singletons they use alive to the last instant instead of destroying them under them.
[[noreturn]] void end_process(int code) {
    logger::instance()->log("[APP] Fin du processus, code " + std::to_string(code), loglevel::info);
    logger::instance()->flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int process_main(int argc, char** argv) {
    // Before anything that opens a window, a folder or the logs.
    if (asks_for_usage(argc, argv)) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    libcurl_init::init_guard guard;
    prescan_result scan;
    if (prescan_arguments(argc, argv, scan)) return 0;
    if (scan.run_as_service) {
        program_modes::set_service_mode(true);
        kestro::service::tessaly_service service(&argc, argv);
        const bool ran = kestro::service::run_service(service);
        end_process(ran ? 0 : 1);
    }
    end_process(gui_main(argc, argv));
}
