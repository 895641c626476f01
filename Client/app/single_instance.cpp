/*
 * Settles what a start does when a client may already be running. acquire_instance_mutex gives
 * false only when the lock is held elsewhere. run_second_instance then writes its message to the
 * log and standard error and, given a display, either opens the folder chosen by
 * second_instance_folder or, when that is empty, sends a line to the running client over the local
 * port it published in the registry.
 */
#include "app/single_instance.h"

#include "app/ipc_client.h"
#include "core/constants.h"
#include "core/launching.h"
#include "core/logger.h"
#include "core/registry_utils.h"
#include "database/configurationmanager.h"
#include "filesystem/genericfilesystem.h"

#include <QGuiApplication>

#include <cstdio>

bool acquire_instance_mutex(plat::instance_lock& handle) {
    std::string reason;
    switch (handle.acquire(instance_mutex_name(), reason)) {
    case plat::instance_lock_result::acquired:
        // A run that ended without its clean-up left its port; until this run listens, that port
        // may be anyone's, and the file-manager extensions would talk to whoever took it.
        registry_delete_port();
        return true;
    case plat::instance_lock_result::held_elsewhere:
        return false;
    case plat::instance_lock_result::unavailable:
        // Leaves the switch for the log line below, after which the start counts as the first
        // instance although it holds no lock.
        break;
    }
    logger::instance()->log("[APP] Impossible de creer le verrou d'instance unique (" + reason +
                                "), le client demarre sans lui",
                            loglevel::error);
    return true;
}

void bring_running_instance_to_front() {
    int port = 0;
    // Without a published port there is nobody to talk to, and the call ends without a message.
    if (!registry_read_port(&port)) return;
    ipc_client client;
    if (client.ipc_connect("127.0.0.1", port)) client.ipc_write_line("b|");
    client.ipc_close();
}

// One task gives its own folder. Several give their parent when they all share it: /home/u/Sync/A
// and /home/u/Sync/B give /home/u/Sync, whereas /data/A and /home/u/B give the first task's
// folder, /data/A.
std::string second_instance_folder(const serverconfig& config, bool default_config) {
    if (default_config || config.tasks.empty()) return {};
    if (config.tasks.size() == 1) return config.tasks.front().local_folder;
    const std::string parent = genericfilesystem::parent_path_utf8(config.tasks.front().local_folder);
    if (parent.empty()) return config.tasks.front().local_folder;
    for (const synctask& task : config.tasks)
        if (genericfilesystem::parent_path_utf8(task.local_folder) != parent) return config.tasks.front().local_folder;
    return parent;
}

void run_second_instance() {
    // Whoever started it learns why it ends at once: a display may show nothing of it.
    const bool displayed = QGuiApplication::platformName() != QLatin1String("offscreen");
    logger::instance()->log(std::string("[APP] Kestrova Derav tourne deja pour cet utilisateur, ce lancement se termine") +
                                (displayed ? "" : " (pas d'affichage)"),
                            loglevel::info);
    configurationmanager* holder = configurationmanager::instance();
    serverconfig config;
    holder->get_config(&config);
    const std::string folder = displayed ? second_instance_folder(config, holder->is_default_config()) : std::string();
    std::string told = "kestrova-derav: Kestrova Derav already runs for this user; this start ends";
    if (!displayed)
        told += " (there is no display to show the running client)";
    else if (!folder.empty())
        told += " and opens the synced folder " + folder;
    else
        told += " and brings the running client forward";
    // Written before the display test, so a start without a display still explains itself.
    std::fprintf(stderr, "%s.\n", told.c_str());
    if (!displayed) return;
    if (folder.empty())
        bring_running_instance_to_front();
    else
        open_local_file(folder);
}
