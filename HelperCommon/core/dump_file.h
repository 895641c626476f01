#pragma once

// The steps every dump goes through, whatever writes its content: the file name from the
// pattern, the folder, the file, the content, each step in the log.

#include <cstdint>
#include <filesystem>
#include <string>

namespace helpers {

// The local time as "%d-%m-%y %H-%M-%S".
std::string dump_timestamp();

// `pattern` with every "<TIME>" replaced by `timestamp`.
std::filesystem::path dump_file_name(const std::filesystem::path& pattern, const std::string& timestamp);

// What writes one dump: creates the file (replacing one of that name), then fills it.
class dump_target {
public:
    virtual ~dump_target() = default;
    virtual bool create(const std::filesystem::path& file) = 0;
    virtual bool write_content() = 0;
};

// Names, creates and fills the dump, logging each step; the outcome is known from the log only.
void write_dump_file(const std::filesystem::path& pattern, dump_target& target);

// Whether the dump writer's callback offers an item: module callbacks (type 0) are offered
// without their module image unless dumped memory refers to it; threads and modules (types 1
// to 4) are offered; anything else is refused.
bool offer_to_dump(unsigned long callback_type, std::uint32_t* module_write_flags);

}  // namespace helpers
