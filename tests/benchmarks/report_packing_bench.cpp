// Packing a 256 MiB log into a ".tlarch" file (blocks of 16 MiB through qCompress) beside
// "gzip -6" of the same file, which does the same zlib work in one stream. Prints min/median of
// the repeated runs and the ratio of the medians.
// Run: build/<dir>/tests/benchmarks/report_packing_bench
#include "app/report_packing.h"
#include "bench_stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int runs = 5;
constexpr std::size_t file_size = 256u * 1024 * 1024;

// Log-like text: lines of repeated words with changing numbers, as zlib meets in real logs.
void write_log(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937 engine(20261217);
    std::string line;
    for (std::size_t written = 0; written < file_size; written += line.size()) {
        line = "[17/12/2026 05:" + std::to_string(engine() % 60) + ":" + std::to_string(engine() % 60) +
               "] [DEBUG] : [API] fiid=" + std::to_string(engine()) + " transfert termine, taille=" +
               std::to_string(engine() % 100000) + "\n";
        out << line;
    }
}

std::pair<double, double> measure(const std::function<void()>& run) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    return min_median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string log = dir.path().toStdString() + "/client.log";
    write_log(log);

    const auto ours = measure([&] { pack_file(log, log + ".tlarch"); });
    const auto gzip = measure([&] {
        QProcess tool;
        tool.setStandardOutputFile(QString::fromStdString(log + ".gz"));
        tool.start("gzip", {"-6", "-c", QString::fromStdString(log)});
        tool.waitForFinished(-1);
    });
    std::printf("pack_file  256 MiB log: min %.3f s, median %.3f s\n", ours.first, ours.second);
    std::printf("gzip -6    256 MiB log: min %.3f s, median %.3f s\n", gzip.first, gzip.second);
    std::printf("ratio of medians (pack_file / gzip): %.2f\n", ours.second / gzip.second);
    return 0;
}
