/*
 * Registers the transfers' implementations of transfer_pause and lan_block_source with their
 * seams, each as a newly made shared object.
 */
#include "transfers/transfer_seams.h"

#include "core/seam.h"
#include "core/transfer_pause.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/lan_block_source.h"
#include "transfers/lan_manager.h"

namespace {

// Holds no speed manager: the instance is looked up at each call, not when this object is
// installed.
class speed_manager_pause : public transfer_pause {
public:
    void pause_all() override { ConnectionSpeedManager::instance()->pause_all(); }
    void resume_all() override { ConnectionSpeedManager::instance()->resume_all(); }
};

}  // namespace

void install_transfer_seams() {
    seam<transfer_pause>::install(std::make_shared<speed_manager_pause>());
    seam<lan_block_source>::install(std::make_shared<lan_manager_source>());
}
