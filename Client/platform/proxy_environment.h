#pragma once

// The proxy the user's session names, in place of the current user's Internet Settings values
// "ProxyEnable" and "ProxyServer".
//
// Differs from Windows: read from the environment variables https_proxy, http_proxy and
// all_proxy (lower case first, then upper case) and no_proxy. A value with a scheme
// ("http://h:p/", "socks5h://h:p") is given as it is, less any path; one without is given with
// the type word of its variable ("https=h:p", "http=h:p", "socks=h:p"). The pieces are joined
// with ";" in that order. A host that no_proxy names (a name, ".domain" or "domain" for its sub-domains, "*")
// goes direct, like a system that uses no proxy.

#include <optional>
#include <string>

namespace plat {

struct environment_proxy {
    bool enabled = false;  // "ProxyEnable": false when the variables are set but empty
    std::string server;    // "ProxyServer"
};

// nullopt when none of the variables is set ("ProxyEnable" missing). `host` is the host the
// request goes to, checked against no_proxy.
std::optional<environment_proxy> environment_proxy_settings(const std::string& host);

}  // namespace plat
