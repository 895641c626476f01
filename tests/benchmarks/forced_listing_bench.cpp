// A whole tree of 51,110 folders and 500,000 files read from the platform emulator with
// get_folder_tree under a forced depth of 3 (time, peak resident size, requests), against the
// curl command line fetching the same listing replies over one connection. Each run is a
// child process, so that its peak resident size is its own.
//
//   forced_listing_bench [repetitions]
#include "api/apifunctions.h"
#include "api/model/folderinfo.h"
#include "api/platform_configuration.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "bench_stats.h"
#include "bench_support.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>


namespace {

// Goes into the published configuration and into the printed heading.
constexpr int forced_depth = 3;

struct sample {
    double seconds = 0;
    long peak_kib = 0;
};

// Counts through the whole tree, so the child can report one number instead of sending the tree
// back.
std::size_t files_in(const FolderInfo& folder) {
    std::size_t files = folder.files.size();
    for (const FolderInfo* child : folder.folders) files += files_in(*child);
    return files;
}

// The listing in a child process: its time, peak size and the files it holds.
bench::child_sample client_listing(const apifunctions& base, std::int64_t root) {
    // The lambda's result comes back as the sample's count. A listing that fails gives -1, which
    // cannot be mistaken for an empty tree with 0 files.
    return bench::in_child([&]() -> long {
        apifunctions client(base);
        const folder_tree_result result = client.get_folder_tree(root, -1, 0);
        return result.code == API_OK ? static_cast<long>(files_in(*result.tree)) : -1;
    });
}

// curl fetching every URL of the config file over one connection, its peak size from wait4.
sample curl_listing(const std::string& config, const std::string& ca_file) {
    // The clock starts before fork, so the time includes starting the process and loading curl.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // An empty ca_file means that no certificate option is passed.
        if (ca_file.empty())
            execlp("curl", "curl", "--http1.1", "-s", "-K", config.c_str(), static_cast<char*>(nullptr));
        else
            execlp("curl", "curl", "--http1.1", "-s", "--cacert", ca_file.c_str(), "-K",
                   config.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit leaves the stdio buffers and exit handlers inherited
        // from the parent alone, and the parent aborts on the 127.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child; the combined figure for all children would keep
    // the largest peak of any earlier run.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    sample s;
    s.seconds = bench::seconds_since(start);
    // Linux gives ru_maxrss in KiB, hence the division by 1024 where sizes are printed.
    s.peak_kib = usage.ru_maxrss;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // The sandbox encloses everything else: the inner block ends the application object and the
    // logger before remove_sandbox runs.
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
        logger::instance()->set_level(loglevel::none);
        configurationmanager::instance()->set_username("alice");
        // The whole comparison runs twice, first over HTTP and then over HTTPS, with a new
        // emulator and a new sign-in for each.
        for (bool tls : {false, true}) {
            kestro_test::Emulator emulator(api_test::emulator_options(tls));
            apifunctions base = api_test::signed_in_client(emulator);
            const std::int64_t root = base.get_account_infos().first->roots.at(0);
            // The fanout gives 10 + 100 + 1,000 + 50,000 = 51,110 folders; ten files in each of
            // the 50,000 deepest make the 500,000.
            const auto made = emulator.control(
                "POST", "tree", R"({"owner":"alice","fanout":[10,10,10,50],"files":10,"content":"x"})");
            if (made.status != 201) std::abort();
            auto config = std::make_shared<publicconfig>();
            config->forced_depth = forced_depth;
            // Published before the first listing, so that the warm run already makes the requests
            // that belong to the forced depth.
            publish_public_config(config);

            // The requests of one listing, for curl to repeat; it also waits out the save of the
            // seeded state.
            api_test::clear_requests(emulator);
            // The request log was emptied just before and is read just after, so it holds this
            // listing's requests and none from signing in or seeding.
            const bench::child_sample warm = client_listing(base, root);
            if (warm.count < 0) std::abort();
            const auto requests = api_test::requests(emulator);
            // The two headers apply to every transfer. Below, each url is followed by its own
            // output line, since curl pairs them in order; the replies are thrown away.
            std::string lines = "header = \"Authorization: Bearer " + base.get_token() +
                                "\"\nheader = \"Accept: application/json\"\n";
            for (const auto& request : requests)
                lines += "url = \"" + emulator.base_url() + request.target + "\"\noutput = \"/dev/null\"\n";
            const std::string curl_config = kestro_test::make_temp_dir("curl") + "/urls.txt";
            kestro_test::write_file(curl_config, lines);

            std::vector<double> ours_s, ours_kib, curl_s, curl_kib;
            // The two programs take turns, so a slow spell of the machine is likely to touch both
            // and not just one.
            for (int i = 0; i < repetitions; ++i) {
                const bench::child_sample ours = client_listing(base, root);
                const sample reference = curl_listing(curl_config, emulator.ca_file());
                ours_s.push_back(ours.seconds);
                ours_kib.push_back(static_cast<double>(ours.peak_kib));
                curl_s.push_back(reference.seconds);
                curl_kib.push_back(static_cast<double>(reference.peak_kib));
            }
            const auto [o_min, o_med] = min_median(ours_s);
            const auto [c_min, c_med] = min_median(curl_s);
            const auto [ok_min, ok_med] = min_median(ours_kib);
            const auto [ck_min, ck_med] = min_median(curl_kib);
            std::printf("%s: %s folders and files seeded, %ld files read, forced depth %d, %zu requests, %d runs each\n",
                        tls ? "HTTPS" : "HTTP", made.body.c_str(), warm.count, forced_depth,
                        requests.size(), repetitions);
            std::printf("  get_folder_tree : min %.2f s  median %.2f s  peak %.0f MiB (median)\n",
                        o_min, o_med, ok_med / 1024.0);
            std::printf("  curl, same URLs : min %.2f s  median %.2f s  peak %.0f MiB (median)\n",
                        c_min, c_med, ck_med / 1024.0);
            // Medians of 4 s against 2 s print as 2.00, meaning get_folder_tree takes twice as
            // long as curl. The sizes on this line are the minima, where the lines above show
            // medians.
            std::printf("  ratio get_folder_tree/curl %.2f (medians), peak sizes min %.0f/%.0f MiB\n",
                        o_med / c_med, ok_min / 1024.0, ck_min / 1024.0);
            // Withdraws the forced depth, so the next round signs in and seeds its tree without
            // it.
            publish_public_config(nullptr);
        }
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
