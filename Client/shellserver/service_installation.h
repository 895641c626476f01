#pragma once

// Seam: whether the background service of this program is installed, filled by the
// application's service code. While it is missing the question counts as failed.

#include <string>

class service_installation {
public:
    virtual ~service_installation() = default;
    // True when the query worked; `exists` then tells whether the service is installed.
    virtual bool is_service_installed(const std::string& name, bool& exists) = 0;
};
