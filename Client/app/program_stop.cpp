/*
 * Keeps one atomic stop flag that lower layers read through the engine_stop seam; installing
 * lowers the flag, so it must come before any stop is raised.
 */
#include "app/program_stop.h"

#include "api/engine_stop.h"
#include "core/seam.h"

#include <atomic>
#include <memory>

namespace {

std::atomic<bool> stop_raised{false};

class program_stop : public engine_stop {
public:
    bool stop_requested() const override { return stop_raised.load(); }
};

}  // namespace

void install_program_stop() {
    stop_raised = false;
    seam<engine_stop>::install(std::make_shared<program_stop>());
}

void raise_program_stop() { stop_raised = true; }
