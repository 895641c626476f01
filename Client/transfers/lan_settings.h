#pragma once

// LAN block sharing as the settings drive it: off (status 1, the default), receive only
// (status 2), or send and receive (status 3), on a multicast group or by broadcast, on one
// port. The engine's start-up calls restart_lan_sharing with the stored settings, the settings
// saver when one of these settings changed.

#include "core/versionnumber.h"

#include <string>

class lan_manager;
struct serverconfig;

// What makes clients one sharing group: the client's version as major.minor.patch directly
// followed by the platform's host name, so only clients of one version on one platform share.
std::string lan_group_key(const versionnumber& client_version, const std::string& platform_host);

// Stops LAN sharing, then starts it again with the settings' values and a new peer key unless
// they keep it off; any status other than 2 and 3 keeps it off. True when it runs afterwards.
bool restart_lan_sharing(lan_manager& manager, const serverconfig& settings, const versionnumber& client_version);
