#pragma once

// The platform address as a user types it on the setup's platform page: a host name or an IP
// address, with or without a port, a path and an "http://" or "https://" scheme (in any letter
// case), blanks around it and slashes after it.

#include <QString>

#include <string>

struct platform_address {
    bool valid = false;
    bool scheme_given = false;
    bool use_ssl = true;
    std::string host;       // the host as it goes into a URL ("[::1]" for an IPv6 address)
    // The settings' host and port: the host and the port typed (else the scheme's own); with a
    // path, the host, a port other than the scheme's own, and the path, and the scheme's port.
    std::string host_text;
    int port = 443;
};

// Without a scheme, HTTPS on the port typed (443 when none).
platform_address parse_platform_address(const QString& typed);
