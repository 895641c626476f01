// The holder's getter and its most frequent call, apart from the rest of the holder.

#include "database/configurationmanager.h"

configurationmanager* configurationmanager::instance() {
    if (!instance_)
        instance_ = new configurationmanager();
    return instance_;
}

serverconfig* configurationmanager::get_config(serverconfig* out) {
    std::lock_guard<std::mutex> lock(data_mutex_);
    *out = *current_;
    return out;
}
