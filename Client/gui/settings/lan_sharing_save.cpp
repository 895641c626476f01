/*
 * Compares edited LAN settings with the stored ones and, only if they differ, records them and
 * restarts sharing.
 */
#include "gui/settings/lan_sharing_save.h"

#include "database/configurationmanager.h"
#include "database/dbupdater.h"
#include "transfers/lan_manager.h"
#include "transfers/lan_settings.h"

// Compares field by field: a setting missing from this list would not be saved when it alone
// changes.
bool same_lan_settings(const lansyncconfig& a, const lansyncconfig& b) {
    return a.lansyncstatus == b.lansyncstatus && a.usemulticast == b.usemulticast &&
           a.multicastaddress == b.multicastaddress && a.lansyncport == b.lansyncport;
}

bool save_lan_settings(const serverconfig& stored, const lansyncconfig& edited) {
    if (same_lan_settings(stored.lansync, edited)) return false;
    configurationmanager::instance()->set_lan_sync_settings(edited);
    // The stored record still holds the old LAN part, so the restart gets a copy with the edited
    // part.
    serverconfig with_new_lan = stored;
    with_new_lan.lansync = edited;
    restart_lan_sharing(*lan_manager::instance(), with_new_lan, dbupdater::program_version());
    return true;
}
