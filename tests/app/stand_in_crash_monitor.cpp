// A stand-in for the crash monitor: waits for the client's hand-over and writes what it got into
// the dump file, as the real monitor writes its dump.
//
// Arguments: the dump path pattern and the client's process id, as the client passes them.
// KESTRO_STAND_IN_MONITOR_STARTS: a file that gets one line per start.
// KESTRO_STAND_IN_MONITOR_EXIT: when set, the monitor ends at once with that exit code.
// KESTRO_STAND_IN_MONITOR_VANISH: when set too, it removes its own program file first, so that
// it cannot be started again.
#include "platform/crash_handover.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (const char* starts = std::getenv("KESTRO_STAND_IN_MONITOR_STARTS"))
        std::ofstream(starts, std::ios::app) << argv[1] << " " << argv[2] << "\n";
    if (const char* code = std::getenv("KESTRO_STAND_IN_MONITOR_EXIT")) {
        if (std::getenv("KESTRO_STAND_IN_MONITOR_VANISH")) {
            std::error_code error;
            std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe", error), error);
        }
        return std::atoi(code);
    }

    if (!plat::wait_for_crash_hand_over()) return 4;
    plat::crash_record record;
    if (!plat::read_crash_record(record)) return 5;
    if (record.address == 0) return 0;  // the client ended without a crash
    char path[4096];
    if (!plat::dump_path_for_now(argv[1], path, sizeof path)) return 6;
    std::ofstream(path) << "client=" << argv[2] << "\nthread=" << record.thread_id
                        << "\nprocess=" << record.process_id << "\naddress=" << record.address << "\n";
    return 0;
}
