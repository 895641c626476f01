#pragma once

// The settings saver's LAN step, taken by the settings dialog and the older window's save
// thread alike: LAN settings that differ from the stored ones go into the configuration
// holder's record (the caller writes config.db), and LAN sharing starts again with them, or
// stays stopped when they turn it off. A user's change so holds from the save on.

#include "database/serverconfig.h"

bool same_lan_settings(const lansyncconfig& a, const lansyncconfig& b);

// `stored` is the configuration at save time (its platform host names the sharing group).
// False when `edited` is what was stored: nothing is done then.
bool save_lan_settings(const serverconfig& stored, const lansyncconfig& edited);
