#pragma once

// The minidump writer: a dump of a process, of the current one from its crash handler or of
// another one from the crash monitor.

#include "core/crash_record.h"

#include <windows.h>

#include <filesystem>

namespace helpers {

// `process` opened with full access; `client_pointers`: the record's exception information lies
// in that other process. Always true: the outcome is in the log.
bool write_minidump(const CrashRecord& record, HANDLE process, const std::filesystem::path& pattern,
                    bool client_pointers);

}  // namespace helpers
