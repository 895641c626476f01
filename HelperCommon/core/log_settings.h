#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace helpers {

// How one helper program or extension logs. Written once at start-up, before the first line.
struct log_settings {
    std::string program_tag;  // name, version and architecture, for the banner
    std::function<std::filesystem::path()> log_path_function;
    std::filesystem::path log_path;  // the path last opened
    std::uint64_t max_size = 0;      // a larger file is reduced when it is opened
    std::uint64_t reduced_size = 0;  // what a reduction keeps of its end; 0: never reduce
};

// The one of the process, empty until configured.
log_settings& process_log_settings();

}  // namespace helpers
