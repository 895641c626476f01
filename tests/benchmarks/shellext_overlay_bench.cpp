// Overlay decisions of the file-manager extension against the command server: the seven
// handlers asked about each of 1,000 items of the synced folder (one get_status connection
// per handler and item, the root cached), from 1 and from 4 threads sharing the one client,
// and with half the items outside the synced folder (no connection for those).
#include "Overlay/core/overlay_rules.h"
#include "ShellExtCommon/core/tcp_client.h"
#include "ShellExtCommon/posix/posix_client_system.h"
#include "bench_stats.h"
#include "core/log_settings.h"
#include "platform/instance_lock.h"
#include "shellserver/state_manager.h"
#include "shellserver/tcp_server.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Milliseconds for the seven handlers' decisions on every path, split over `threads`.
double decide_all(shellext::ShellExtTcpClient& client, const std::vector<std::string>& paths, int threads) {
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (std::size_t i = static_cast<std::size_t>(t); i < paths.size(); i += static_cast<std::size_t>(threads))
                for (const auto& handler : overlay::overlay_handlers()) overlay::isMemberOfStatus(client, paths[i], handler);
        });
    for (auto& w : workers) w.join();
    return static_cast<double>(clock.elapsed());
}

}  // namespace

TEST(ShellExtOverlayBench, SevenHandlersForAThousandItems) {
    const std::string base = kestro_test::make_temp_dir("bench");
    const std::string root = base + "/Sync";
    // The extension's own log goes to the sandbox, as it would to the user's log folder.
    helpers::process_log_settings().log_path_function = [base] { return std::filesystem::path(base) / "overlay.log"; };
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    std::vector<std::string> inside;
    std::vector<std::string> mixed;
    for (int i = 0; i < 1000; ++i) {
        inside.push_back(root + "/f" + std::to_string(i) + ".txt");
        states->set_path_state(1, inside.back(), 1 + i % 6, false);
        mixed.push_back(i % 2 ? inside.back() : base + "/Other/f" + std::to_string(i) + ".txt");
    }
    synctask task;
    task.id = 1;
    task.local_folder = root;
    TcpServer server;
    server.start({task});
    while (server.port() == 0) QThread::msleep(10);
    const passwd* entry = ::getpwuid(::geteuid());
    plat::instance_lock running;
    std::string reason;
    ASSERT_EQ(running.acquire(std::string("Global\\KestrovaRozur") + (entry ? entry->pw_name : ""), reason),
              plat::instance_lock_result::acquired);

    shellext::ShellExtTcpClient client(shellext::overlay_options(), shellext::make_posix_client_system());
    const struct {
        const char* what;
        const std::vector<std::string>* paths;
        int threads;
    } runs[] = {{"1,000 items, 1 thread", &inside, 1}, {"1,000 items, 4 threads", &inside, 4},
                {"1,000 items, half outside the root, 1 thread", &mixed, 1}};
    for (const auto& run : runs) {
        std::vector<double> times;
        for (int repeat = 0; repeat < 3; ++repeat) times.push_back(decide_all(client, *run.paths, run.threads));
        const auto [least, median] = min_median(times);
        std::printf("overlay decisions (7 handlers), %s: min %.0f ms, median %.0f ms\n", run.what, least, median);
    }
    server.stop();
    state_manager::destroy_instance();
}
