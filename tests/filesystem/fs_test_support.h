#pragma once

// Small helpers of the file-system tests: files, modes, extended attributes and the log.

#include "core/logger.h"
#include "core/translations.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <map>
#include <string>


namespace fs_test {

using kestro_test::read_file;

// Most tests only need the file to be there.
inline void write_file(const std::string& path, const std::string& content = "data") {
    kestro_test::write_file(path, content);
}

using kestro_test::mode_of;
using kestro_test::xattrs_of;

// The log capture of every test, with the real texts so that log lines carry their arguments.
class log_capture : public kestro_test::log_capture {
public:
    log_capture() { translations::instance()->load(); }
};

}  // namespace fs_test
