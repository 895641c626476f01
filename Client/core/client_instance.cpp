/*
 * Builds the per-user lock name, with the numeric effective user id in place of a user name that
 * cannot be read.
 */
#include "core/client_instance.h"

#include "core/constants.h"
#include "platform/instance_lock.h"
#include "platform/system_info.h"

#include <unistd.h>

std::string instance_mutex_name() {
    QString name;
    if (!plat::current_user_name(name)) return INSTANCE_MUTEX_PREFIX + std::to_string(::geteuid());
    return INSTANCE_MUTEX_PREFIX + name.toStdString();
}

long running_client_process() { return plat::instance_lock::holder_process(instance_mutex_name()); }
