// The update check fetching a 32 MiB installer over HTTPS from the emulator's update server
// (version request, download beside its final name, MD5 check, rename), side by side with the
// curl command line fetching the same file followed by md5sum on it. Five runs each; min and
// median in seconds, and the ratio of the medians.
#include "api/support/api_support.h"
#include "app/update_check.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "database/configurationmanager.h"
#include "filesystem/application_folders.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool run_tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(UpdateDownloadBench, CheckAndDownloadBesideCurlAndMd5sum) {
    kestro_test::Emulator emulator(api_test::emulator_options(true));
    api_test::publish_installer(emulator, "Setup.exe", 32u << 20);
    configurationmanager::instance()->set_login_settings("platform.test", 443, true, "", "alice", "", "", true, "",
                                                         proxyconfig(), false, true);
    const std::string host = "127.0.0.1:" + std::to_string(emulator.port());
    const QString url = QString::fromStdString(emulator.base_url() + "/updates/Setup.exe");
    const QString target = QString::fromStdString(kestro_test::make_temp_dir("curl") + "/Setup.exe");

    std::vector<double> ours, reference;
    for (int run = 0; run < 5; ++run) {
        QDir(QString::fromStdString(get_updates_folder())).removeRecursively();
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(update_checker(host).check(), update_checker::outcome::installer_ready);
        ours.push_back(bench::seconds_since(start));

        start = std::chrono::steady_clock::now();
        ASSERT_TRUE(run_tool("curl", {"-sf", "--cacert", QString::fromStdString(emulator.ca_file()), "-o", target, url}));
        ASSERT_TRUE(run_tool("md5sum", {target}));
        reference.push_back(bench::seconds_since(start));
    }
    const auto [our_min, our_median] = min_median(ours);
    const auto [ref_min, ref_median] = min_median(reference);
    std::printf("update check + 32 MiB installer: min %.3f s, median %.3f s\n", our_min, our_median);
    std::printf("curl + md5sum, same file:        min %.3f s, median %.3f s\n", ref_min, ref_median);
    std::printf("ratio of medians: %.2f\n", our_median / ref_median);
}

}  // namespace
