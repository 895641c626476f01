/*
 * Clears the whole list of proxy variables before setting the wanted ones, and undoes this in the
 * destructor.
 */
#include "support/proxy_variables.h"

#include <QtGlobal>

namespace kestro_test {

namespace {
const char* const names[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
}  // namespace

proxy_variables::proxy_variables(const values& set) {
    for (const char* name : names) {
        // A variable set to an empty value is saved too, so it comes back empty rather than unset.
        if (qEnvironmentVariableIsSet(name)) saved_.emplace_back(name, qgetenv(name));
        qunsetenv(name);
    }
    for (const auto& [name, value] : set) qputenv(name, QByteArray::fromStdString(value));
}

proxy_variables::~proxy_variables() {
    for (const char* name : names) qunsetenv(name);
    for (const auto& [name, value] : saved_) qputenv(name, value);
}

}  // namespace kestro_test
