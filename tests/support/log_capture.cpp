#include "support/log_capture.h"

#include "core/logger.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace kestro_test {

log_capture::log_capture(int level) : path_(make_temp_dir("log") + "/log.txt"), level_(level) {
    // Lines queued before the capture belong to the console, not to this file.
    logger::destroy_instance();
    start();
}

log_capture::~log_capture() { logger::destroy_instance(); }

void log_capture::start() {
    logger::instance()->set_level(level_);
    logger::instance()->set_log_file(path_);
}

std::string log_capture::text() {
    // Other threads may be logging: the logger is flushed, not restarted under them.
    logger::instance()->flush();
    return read_file(path_);
}

}  // namespace kestro_test
