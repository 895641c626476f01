/*
 * Answers which interface address to use: the one set at run time when it is not empty, else the
 * environment's value.
 */
#include "platform/lan_interface.h"

#include <cstdlib>
#include <mutex>

namespace plat {

namespace {

std::mutex g_mutex;
std::string g_address;

// Read once: nothing in the program changes its own environment.
const std::string& environment_address() {
    static const std::string address = [] {
        const char* value = std::getenv("KESTRO_LAN_INTERFACE");
        return std::string(value ? value : "");
    }();
    return address;
}

}  // namespace

std::string lan_interface_address() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_address.empty()) return g_address;
    }
    return environment_address();
}

// An empty address brings the environment's value back. The mutex lets this run while other
// threads read.
void set_lan_interface_address(const std::string& ipv4_address) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_address = ipv4_address;
}

}  // namespace plat
