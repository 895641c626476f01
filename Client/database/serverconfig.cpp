/*
 * Gives the text names of configuration enums and builds a server's base URL from its SSL flag,
 * host and port. A value matching no case gives an empty name.
 */
#include "database/serverconfig.h"

#include "core/constants.h"

std::string sync_mode_name(SyncMode mode) {
    switch (mode) {
    case OneWayFromServer: return "OneWayFromServer";
    case OneWayFromClient: return "OneWayFromClient";
    case TwoWays: return "TwoWays";
    }
    return std::string();
}

std::string override_mode_name(OverrideMode mode) {
    switch (mode) {
    case NoOverride: return "NoOverride";
    case OverrideLocal: return "OverrideLocal";
    case OverrideRemote: return "OverrideRemote";
    case OverrideAuto: return "OverrideAuto";
    }
    return std::string();
}

std::string file_watcher_type_name(FileWatcherType type) {
    switch (type) {
    case Automatic: return "Automatic";
    case Poller: return "Poller";
    case Native: return "Native";
    }
    return std::string();
}

lansyncconfig::lansyncconfig() : multicastaddress(LAN_MULTICAST_GROUP) {}

std::string serverconfig::get_base_url() const {
    std::string url = useSsl ? "https://" : "http://";
    url += apiHost;
    // The port is left out only when it is the scheme's own default: with SSL, 443 adds nothing
    // but 80 adds ":80"; without SSL it is the reverse.
    const bool default_port = useSsl ? port == 443 : port == 80;
    if (!default_port)
        url += ":" + std::to_string(port);
    return url;
}
