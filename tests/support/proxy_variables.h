#pragma once

// Sets the given proxy environment variables for the object's life and removes every other
// one (both letter cases of http_proxy, https_proxy, all_proxy, no_proxy), so the machine's own
// settings never reach a test; puts the previous values back at the end.

#include <QByteArray>

#include <string>
#include <utility>
#include <vector>

namespace kestro_test {

class proxy_variables {
public:
    using values = std::vector<std::pair<const char*, std::string>>;
    explicit proxy_variables(const values& set);
    ~proxy_variables();
    proxy_variables(const proxy_variables&) = delete;
    proxy_variables& operator=(const proxy_variables&) = delete;

private:
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

}  // namespace kestro_test
