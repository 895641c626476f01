/*
 * Gives a test its own log file: constructing helper_log closes the log stream and points the
 * process-wide settings at a path in a fresh temporary folder, and destroying it closes the stream
 * again. Two live instances would share the settings of the later one.
 */
#pragma once

// Points the helpers' log at a fresh folder for one test and reads back what it wrote.

#include "core/log.h"
#include "core/log_settings.h"
#include "helpers/helper_log_lines.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <filesystem>
#include <string>

namespace helpers_test {

class helper_log {
public:
    explicit helper_log(const std::string& file_name = "crashMonitor.log", std::uint64_t max_size = 1000000,
                        std::uint64_t reduced_size = 500000)
        : folder_(kestro_test::make_temp_dir("helper-log")), path_(folder_ / "Kestrova Derav/Logs" / file_name) {
        helpers::close_log_stream();
        helpers::log_settings& settings = helpers::process_log_settings();
        settings.program_tag = "crashMonitor 2.1.11.0 x64";
        // The lambda captures this copy and not the object, so the function left in the settings
        // stays valid after helper_log is gone.
        const std::filesystem::path path = path_;
        settings.log_path_function = [path] { return path; };
        settings.max_size = max_size;
        settings.reduced_size = reduced_size;
    }
    ~helper_log() { helpers::close_log_stream(); }

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::string text() const { return kestro_test::read_file(path_.string()); }

private:
    // Declared before path_, whose initializer reads it.
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

}  // namespace helpers_test
