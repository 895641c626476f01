// A client process that crashes: it connects its crash hand-over to the given monitor, then
// raises SIGSEGV on its main thread ("main") or on another thread ("thread"), or ends without a
// crash ("none", once a line has been read from its input), or crashes once its monitor has ended
// and the watcher has tried to start it again ("monitor-lost").
#include "app/exception_watcher.h"
#include "core/logger.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    auto* watcher = new ExceptionWatcher(argv[1]);
    watcher->connect_monitor();
    logger::instance()->flush();  // the crash leaves no time for the log writer
    std::printf("thread-of-crash-follows\n");
    std::fflush(stdout);
    if (std::string(argv[2]) == "none") {
        std::getchar();
        return 0;
    }
    if (std::string(argv[2]) == "monitor-lost") {
        while (watcher->monitor_process_id() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The watching thread's restart follows the end at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        logger::instance()->flush();
    }
    if (std::string(argv[2]) == "thread")
        std::thread([] { std::raise(SIGSEGV); }).join();
    else
        std::raise(SIGSEGV);
    return 0;
}
