// Plays the client's side of the crash hand-over: holds the crash mutex, fills the shared
// record, starts the monitor and crashes.
//
// kestrova rozur MODE MONITOR DUMPS_FOLDER [byname]
//   main:    crashes on the thread that owns the mutex;
//   thread:  crashes on another thread, which cannot release the mutex;
//   abandon: the owning thread ends without a crash; waits for the monitor;
//   self:    no monitor; the helpers' own crash handler dumps this process.
// "byname" starts the monitor without the process id. Prints "monitor_exit=0x..." when it
// learns the monitor's exit code, "hand_over=local" when it dumps itself.
#include "core/app_data_dir.h"
#include "core/crash_handler.h"
#include "core/crash_record.h"
#include "core/log.h"
#include "core/log_settings.h"
#include "win32/minidump.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

HANDLE g_mutex = nullptr;
void* g_view = nullptr;
HANDLE g_monitor = nullptr;
std::string g_pattern;

void crash() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

void print_monitor_exit() {
    DWORD code = 0;
    GetExitCodeProcess(g_monitor, &code);
    std::printf("monitor_exit=0x%08lx\n", code);
    std::fflush(stdout);
}

void dump_locally(const helpers::CrashRecord& record) {
    std::printf("hand_over=local\n");
    std::fflush(stdout);
    helpers::write_minidump(record, GetCurrentProcess(), g_pattern, false);
}

// The mutex belongs to the thread that made it: a crash on another thread cannot wake the
// monitor, so it is dumped here at once, and the record says "no crash" to the monitor that
// wakes when the process ends.
LONG WINAPI hand_over_filter(EXCEPTION_POINTERS* exception) {
    helpers::CrashRecord record;
    record.thread_id = GetCurrentThreadId();
    record.process_id = GetCurrentProcessId();
    record.exception_pointers = reinterpret_cast<ULONG_PTR>(exception);
    const helpers::crash_record_bytes bytes = helpers::encode_crash_record(record);
    std::memcpy(g_view, bytes.data(), bytes.size());
    if (!ReleaseMutex(g_mutex)) {
        std::memset(g_view, 0, bytes.size());
        dump_locally(record);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    if (WaitForSingleObject(g_monitor, 30000) != WAIT_OBJECT_0) {
        dump_locally(record);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    print_monitor_exit();
    return EXCEPTION_EXECUTE_HANDLER;
}

bool start_monitor(const std::string& monitor, bool by_name) {
    std::string command_line = "\"" + monitor + "\" \"" + g_pattern + "\"";
    if (!by_name) command_line += " " + std::to_string(GetCurrentProcessId());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(monitor.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    g_monitor = process.hProcess;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    helpers::log_settings& log = helpers::process_log_settings();
    log.program_tag = "clientStandIn 1.0 x64";
    log.log_path_function = [] { return helpers::app_data_dir() / "Kestrova Derav/Logs/clientStandIn.log"; };
    log.max_size = 1000000;
    log.reduced_size = 500000;

    if (mode == "self") {
        helpers::set_dump_path_function(
            [] { return helpers::app_data_dir() / "Kestrova Derav/Dumps/[clientStandIn][1.0][x64][<TIME>].dmp"; });
        helpers::install_crash_handler();
        crash();
        return 0;
    }

    g_pattern = std::string(argv[3]) + "/[2.1.11.0][x64][<TIME>].dmp";
    if (mode == "abandon")
        std::thread([] { g_mutex = CreateMutexW(nullptr, TRUE, L"KV_ROZUR_CRASH_MUTEX"); }).join();
    else
        g_mutex = CreateMutexW(nullptr, TRUE, L"KV_ROZUR_CRASH_MUTEX");
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16,
                                        L"KV_ROZUR_CRASH_SHARED_MEMORY");
    if (!g_mutex || !mapping) return 5;
    g_view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 16);
    if (!g_view || !start_monitor(argv[2], argc > 4 && std::string(argv[4]) == "byname")) return 6;
    SetUnhandledExceptionFilter(hand_over_filter);

    if (mode == "main") {
        crash();
    } else if (mode == "thread") {
        std::thread(crash).join();
    } else if (mode == "abandon") {
        WaitForSingleObject(g_monitor, 60000);
        print_monitor_exit();
    }
    return 0;
}
