#pragma once

// Turns the proxy settings of the configuration into the proxy an HTTP client uses: none, the
// user's manual proxy, the proxy an auto-configuration script names, or the system's proxy
// (the session's environment, Qt's system proxy query, automatic configuration). Every
// candidate is proved by a test request, a GET of the probe's URL accepted when a reply header
// line begins with the expected header, which shows that the platform itself answered. Every
// test request, direct ones included, is limited to 15 s.
//
// A resolution works on its own copy of the settings and its own test client; the stored
// settings never change, so the next connection resolves again from the user's settings.

#include "database/serverconfig.h"

#include <string>

class apifunctions;
class curl_client;

struct proxy_probe {
    std::string url;
    std::string expected_header;
};

namespace proxy_resolution {

// Resolves a copy of `settings` and sets the proxy found on both HTTP clients of `api`, or
// removes any proxy from them.
void apply_to_api(const proxyconfig& settings, apifunctions& api, const std::string& url,
                  const std::string& expected_header);
// The same for one client.
void apply_to_client(const proxyconfig& settings, curl_client& client, const std::string& url,
                     const std::string& expected_header);

// Resolves a copy of `settings` into `resolved`; true when the clients are to use the proxy it
// holds, false for a direct connection.
bool resolve_copy(const proxyconfig& settings, const std::string& url,
                  const std::string& expected_header, proxyconfig& resolved);

// True when a proxy is to be used, with the settings' host, port, type, user and password as
// resolved; false for a direct connection.
bool resolve(proxyconfig& settings, const proxy_probe& probe);

// Reads "[type=][scheme://][user[:password]@]host[:port]"; true when a host was found (the
// settings then take it, with useproxy on), false with the settings unchanged otherwise.
bool parse(proxyconfig& settings, const std::string& text);

// Test requests through the settings' proxy (when useproxy is on) or directly; with
// `socks_variants` and a SOCKS type, the types 4, 5, 3, 2 are tried in turn. True when one
// passed; the settings' type is then the one that passed.
bool validate(proxyconfig& settings, const proxy_probe& probe, bool socks_variants);

// Test knob: the limit of each test request in seconds (0 restores 15).
void set_test_time_limit(int seconds);

}  // namespace proxy_resolution
