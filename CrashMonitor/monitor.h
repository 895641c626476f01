#pragma once

// The crash monitor: waits for the client's crash hand-over and writes the client's dump.

#include "monitor_system.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crash_monitor {

constexpr int exit_dump_attempted = 0;
constexpr int exit_no_argument = 1;
constexpr int exit_failed = -1;

// `arguments` without the program's own name; `client_executable` is looked up when no process
// id is given. Returns the program's exit code.
int run(const std::vector<std::string>& arguments, const std::wstring& client_executable,
        monitor_system& system);

// Reads `text` as strtoul does; false with the reason when it holds no digit or does not fit
// in 32 bits.
bool parse_process_id(const std::string& text, std::uint32_t& id, std::string& error);

std::unique_ptr<watched_process> open_process_by_id(const std::string& text, monitor_system& system);
std::unique_ptr<watched_process> open_process_by_name(const std::wstring& name, monitor_system& system);
int watch_client(const std::string& pattern, std::unique_ptr<watched_process> process,
                 monitor_system& system);
void log_client_exit_code(watched_process* process);
// "exit_code=..." as logged for the client's exit code.
std::string client_exit_code_line(std::uint32_t code);

}  // namespace crash_monitor
