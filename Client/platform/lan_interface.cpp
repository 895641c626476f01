#include "platform/lan_interface.h"

#include <mutex>

namespace plat {

namespace {

std::mutex g_mutex;
std::string g_address;

}  // namespace

std::string lan_interface_address() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_address;
}

void set_lan_interface_address(const std::string& ipv4_address) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_address = ipv4_address;
}

}  // namespace plat
