/*
 * Writes a minidump from inside the failing process, through two exception filters that share
 * write_crash_dump. The plain one then lets the process end; the hosted one passes the exception
 * on to the filter it replaced, kept in host_filter.
 */
#include "core/crash_handler.h"

#include "core/log.h"
#include "win32/hosted_crash_handler.h"
#include "win32/minidump.h"

#include <windows.h>

namespace helpers {
namespace {

void write_crash_dump(EXCEPTION_POINTERS* exception) {
    const std::filesystem::path pattern = dump_path_function() ? dump_path_function()() : std::filesystem::path();
    CrashRecord record;
    record.thread_id = GetCurrentThreadId();
    record.process_id = GetCurrentProcessId();
    record.exception_pointers = reinterpret_cast<ULONG_PTR>(exception);
    LogEntry(level_warn) << "Exception reçu";
    // False because the exception pointers lie in this same process.
    write_minidump(record, GetCurrentProcess(), pattern, false);
}

LONG WINAPI crash_exception_filter(EXCEPTION_POINTERS* exception) {
    write_crash_dump(exception);
    // The system then ends the process with the exception's code, without its own report.
    return EXCEPTION_EXECUTE_HANDLER;
}

// Null when the host had no filter of its own; the hosted filter then answers for itself.
LPTOP_LEVEL_EXCEPTION_FILTER host_filter = nullptr;

LONG WINAPI hosted_exception_filter(EXCEPTION_POINTERS* exception) {
    write_crash_dump(exception);
    return host_filter ? host_filter(exception) : EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void install_crash_handler() { SetUnhandledExceptionFilter(crash_exception_filter); }

void install_hosted_crash_handler() { host_filter = SetUnhandledExceptionFilter(hosted_exception_filter); }

void remove_hosted_crash_handler() {
    // Setting a filter is what reveals the current one, so the host's goes in first and is swapped
    // out again if a stranger's was found.
    const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(host_filter);
    // Another library installed its own after ours: it stays.
    if (current != hosted_exception_filter) SetUnhandledExceptionFilter(current);
}

}  // namespace helpers
