/*
 * Applies the stored LAN settings to a lan_manager: it stops the current run, checks the status,
 * and only then tries a start with a freshly drawn key.
 */
#include "transfers/lan_settings.h"

#include "core/random_data.h"
#include "database/serverconfig.h"
#include "transfers/lan_manager.h"

namespace {

constexpr std::int32_t status_receive_only = 2;
constexpr std::int32_t status_send_and_receive = 3;
constexpr unsigned peer_key_length = 32;

}  // namespace

std::string lan_group_key(const versionnumber& client_version, const std::string& platform_host) {
    return client_version.to_string() + platform_host;
}

bool restart_lan_sharing(lan_manager& manager, const serverconfig& settings, const versionnumber& client_version) {
    // Stopping comes before the status check, so a status that keeps sharing off also ends a run
    // already in progress.
    manager.stop();
    const lansyncconfig& lan = settings.lansync;
    if (lan.lansyncstatus != status_receive_only && lan.lansyncstatus != status_send_and_receive) return false;
    return manager.start(lan_group_key(client_version, settings.apiHost), random_string(peer_key_length, peer_key_length),
                         lan.lansyncstatus == status_send_and_receive, lan.usemulticast, lan.multicastaddress,
                         lan.lansyncport);
}
