#include "core/crash_handler.h"

#include "core/log.h"
#include "win32/minidump.h"

#include <windows.h>

namespace helpers {
namespace {

LONG WINAPI crash_exception_filter(EXCEPTION_POINTERS* exception) {
    const std::filesystem::path pattern = dump_path_function() ? dump_path_function()() : std::filesystem::path();
    CrashRecord record;
    record.thread_id = GetCurrentThreadId();
    record.process_id = GetCurrentProcessId();
    record.exception_pointers = reinterpret_cast<ULONG_PTR>(exception);
    LogEntry(level_warn) << "Exception reçu";
    write_minidump(record, GetCurrentProcess(), pattern, false);
    // The system then ends the process with the exception's code, without its own report.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void install_crash_handler() { SetUnhandledExceptionFilter(crash_exception_filter); }

}  // namespace helpers
