/*
 * Covers the life of the engine's start-up object, its stored report path and two small helpers.
 * Destroying the instance also ends its event number writer thread, so destroy_instance can block
 * until that thread has finished.
 */
#include "engine/applicationinitialisation.h"

#include "core/logger.h"

namespace {
applicationinitialisation* instance_ = nullptr;
}

applicationinitialisation* applicationinitialisation::instance() {
    if (!instance_) instance_ = new applicationinitialisation();
    return instance_;
}

applicationinitialisation::~applicationinitialisation() { stop_event_number_writer(); }

void applicationinitialisation::stop_event_number_writer() {
    if (!event_number_writer_) return;
    // The interrupt takes effect at the thread's next boost interruption point, and join waits for
    // it. The reset makes a second call return at once.
    event_number_writer_->interrupt();
    event_number_writer_->join();
    event_number_writer_.reset();
}

void applicationinitialisation::destroy_instance() {
    delete instance_;
    // Cleared so that a later instance() builds a new object instead of returning the deleted one.
    instance_ = nullptr;
}

std::string applicationinitialisation::message() {
    std::lock_guard<std::mutex> lock(message_mutex_);
    return message_;
}

void applicationinitialisation::set_message(const std::string& path) {
    std::lock_guard<std::mutex> lock(message_mutex_);
    message_ = path;
}

void applicationinitialisation::log_presync_start() {
    logger::instance()->log("Lancement de la Pré-synchronisation", loglevel::info, guilogging::state);
}

bool applicationinitialisation::helpers_enabled() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    return config.helper;
}
