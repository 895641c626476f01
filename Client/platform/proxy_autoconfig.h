#pragma once

// Automatic proxy configuration, in place of WinHTTP's WinHttpGetProxyForUrl.
//
// Differs from Windows: libproxy answers. Without a script URL it follows the desktop's and the
// environment's proxy settings and, for automatic discovery, WPAD through DNS (no DHCP
// discovery). A proxy auto-configuration script runs in libproxy's JavaScript plug-in. libproxy
// has no call that takes a script URL, and the process's environment is never changed while
// other threads run: a given script URL is evaluated by libproxy's `proxy` tool in a child
// process whose environment names the script, stopped after 15 s and run again (3 runs at
// most) when it crashes, as the packaged tool now and then does. A script that cannot be
// fetched or run reads as "direct", as libproxy answers it. No automatic logon with the user's
// credentials is made.

#include <optional>
#include <string>

namespace plat {

struct autoconfig_answer {
    bool direct = false;  // the configuration says to connect directly
    std::string list;     // otherwise the proxies in order, "scheme://host:port" joined by ";"
};

// nullopt when no answer could be had (no script, a script that fails, no libproxy).
std::optional<autoconfig_answer> autoconfig_proxies(const std::string& script_url,
                                                    const std::string& url);

}  // namespace plat
