/*
 * Raises the program stop before anything else, then withdraws the registry entries, releases the
 * locks and notifies the shell, logging once all is done.
 */
#include "app/application_cleaning.h"

#include "app/program_stop.h"
#include "core/logger.h"
#include "core/registry_utils.h"
#include "engine/lock_manager.h"
#include "shellserver/explorer_refresh.h"

void ApplicationCleaning::OnQuit() {
    raise_program_stop();
    registry_delete_port();
    registry_delete_states();
    lock_manager::instance()->release_all();
    notify_associations_changed();
    logger::instance()->log("[APP] Nettoyage de fin d'application effectue", loglevel::debug);
}
