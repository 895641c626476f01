// 1,000 sequential small calls (GET /api/publicconfig, read into a record) on one apifunctions
// copy, with a new copy per call, and with a new copy per call whose connection the server
// closes after the reply (a new TCP and TLS connection each time, the TLS session resumed),
// against the curl command line making the same 1,000 requests over one connection; over HTTP
// and HTTPS, against the platform emulator.
//
//   calls_bench [repetitions]
#include "bench_stats.h"
#include "bench_support.h"
#include "api/apifunctions.h"
#include "api/support/api_support.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "support/sandbox.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>


namespace {

// Also the divisor of the per-call figures: a median of 0.25 s prints as 0.25 * 1e6 / 1000 = 250
// us/call.
constexpr int calls = 1000;

// The copy is made before the clock starts, so its cost stays out of the figure. A failed call
// aborts the whole program: a time with failures in it would mean nothing.
double one_copy(const apifunctions& base) {
    apifunctions client(base);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        if (!client.get_public_config()) std::abort();
    }
    return bench::seconds_since(start);
}

// Making and destroying the copy falls inside the timed loop, so what this takes beyond one_copy
// is the price of a fresh copy for each call.
double copy_per_call(const apifunctions& base) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        apifunctions client(base);
        if (!client.get_public_config()) std::abort();
    }
    return bench::seconds_since(start);
}

// Goes through request() because the extra header has to be passed along; the header list is built
// once, ahead of the clock. Success is judged by the HTTP status here.
double copy_and_connection_per_call(const apifunctions& base) {
    const std::list<std::string> close{"Connection: close"};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        apifunctions client(base);
        const auto reply = client.request("/api/publicconfig", http_method::get, &close, "",
                                          nullptr, body_kind::json);
        if (reply->status != 200) std::abort();
    }
    return bench::seconds_since(start);
}

// One curl process gets the same URL 1,000 times, which lets it keep its connection between
// requests.
double curl_one_connection(const kestro_test::Emulator& emulator) {
    QStringList args{"--http1.1", "-s", "-o", "/dev/null", "-H", "Accept: application/json"};
    if (!emulator.ca_file().empty()) args << "--cacert" << QString::fromStdString(emulator.ca_file());
    const QString url = QString::fromStdString(emulator.base_url() + "/api/publicconfig");
    for (int i = 0; i < calls; ++i) args << url;
    QProcess process;
    // Started before the process, so curl's own start-up counts; building the arguments does not.
    const auto start = std::chrono::steady_clock::now();
    process.start("curl", args);
    // The limit is in milliseconds, 10 minutes for all the requests; a curl that cannot be started
    // ends here too.
    if (!process.waitForFinished(600000) || process.exitCode() != 0) std::abort();
    return bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        // Without an argument 5; atoi turns text that is no number into 0, which max raises to 1,
        // so the vectors below are never empty.
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
        logger::instance()->set_level(loglevel::none);
        configurationmanager::instance()->set_username("alice");
        for (bool tls : {false, true}) {
            kestro_test::Emulator emulator(api_test::emulator_options(tls));
            // Declared after the emulator, so it is destroyed first. It only carries the base URL
            // into the copies the measurements make.
            apifunctions base;
            base.set_base_url(emulator.base_url());
            std::vector<double> one, fresh, reconnect, curl;
            // The four ways take turns within a repetition, so a slow spell of the machine is less
            // likely to fall on one column alone.
            for (int i = 0; i < repetitions; ++i) {
                one.push_back(one_copy(base));
                fresh.push_back(copy_per_call(base));
                reconnect.push_back(copy_and_connection_per_call(base));
                curl.push_back(curl_one_connection(emulator));
            }
            const auto [o_min, o_med] = min_median(one);
            const auto [f_min, f_med] = min_median(fresh);
            const auto [r_min, r_med] = min_median(reconnect);
            const auto [c_min, c_med] = min_median(curl);
            std::printf("%s, %d calls, %d runs each\n", tls ? "HTTPS" : "HTTP", calls, repetitions);
            std::printf("  one apifunctions copy : min %.3f s  median %.3f s  (%.0f us/call)\n",
                        o_min, o_med, o_med * 1e6 / calls);
            std::printf("  new copy per call     : min %.3f s  median %.3f s  (%.0f us/call)\n",
                        f_min, f_med, f_med * 1e6 / calls);
            std::printf("  new copy + connection : min %.3f s  median %.3f s  (%.0f us/call)\n",
                        r_min, r_med, r_med * 1e6 / calls);
            std::printf("  curl, one connection  : min %.3f s  median %.3f s  (%.0f us/call)\n",
                        c_min, c_med, c_med * 1e6 / calls);
            // Above 1 the first named is slower: medians of 0.30 s and 0.20 s give 1.50.
            std::printf("  ratio one copy/curl %.2f, new copy/curl %.2f, new copy/one copy %.2f, "
                        "new connection/one copy %.2f (medians)\n",
                        o_med / c_med, f_med / c_med, f_med / o_med, r_med / o_med);
        }
        logger::destroy_instance();
    }
    // Comes after the block, once the application object is gone.
    kestro_test::remove_sandbox();
    return status;
}
