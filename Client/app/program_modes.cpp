/*
 * Holds the start-up modes in atomic flags, so any thread may read them, and offers two of them to
 * lower layers through the run_mode seam.
 */
#include "app/program_modes.h"

#include "api/run_mode.h"
#include "core/seam.h"

#include <atomic>
#include <memory>

namespace program_modes {
namespace {

std::atomic<bool> service{false};
std::atomic<bool> first_run{false};
std::atomic<bool> super_user{false};

// Reads the flags at each call, so an installed object follows later changes; the first-run flag
// is not offered here.
class flag_run_mode : public run_mode {
public:
    bool service_mode() const override { return service.load(); }
    bool super_user_mode() const override { return super_user.load(); }
};

}  // namespace

void install_run_mode() { seam<run_mode>::install(std::make_shared<flag_run_mode>()); }

bool service_mode() { return service.load(); }
void set_service_mode(bool on) {
    service = on;
    install_run_mode();
}

bool first_run_mode() { return first_run.load(); }
void set_first_run_mode(bool on) { first_run = on; }

bool super_user_mode() { return super_user.load(); }
void set_super_user_mode(bool on) {
    super_user = on;
    install_run_mode();
}

}  // namespace program_modes
