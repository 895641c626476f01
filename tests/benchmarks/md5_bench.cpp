// Throughput of md5_of_file on a 256 MiB file, beside md5sum on the same file.
// Run: build/<dir>/tests/benchmarks/md5_bench  (both lines print MB/s, 1 MB = 10^6 bytes)
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/digests.h"

namespace {

constexpr std::uint64_t k_file_size = 256ull * 1024 * 1024;

// One file for the whole run, removed with its folder at exit.
class bench_file {
public:
    // Fills the file block by block; the stream closes when the constructor ends, so all bytes are
    // handed over before anyone reads the path.
    bench_file() {
        path_ = dir_.path().toStdString() + "/md5_bench.bin";
        std::ofstream out(path_, std::ios::binary);
        // The fixed seed gives the same content on every run.
        std::mt19937_64 engine(20261216);
        // 65,536 words of 8 bytes make 524,288 bytes, so 512 rounds give exactly k_file_size. A
        // size that is not a multiple of the block would make the file longer than report()
        // assumes.
        std::vector<std::uint64_t> block(1 << 16);
        for (std::uint64_t written = 0; written < k_file_size;
             written += block.size() * sizeof(std::uint64_t)) {
            for (auto& word : block)
                word = engine();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
        }
    }
    const std::string& path() const { return path_; }

private:
    QTemporaryDir dir_;
    std::string path_;
};

const bench_file& file() {
    static const bench_file instance;
    return instance;
}

// Called after the loop, when the iteration count is final. Ten iterations count 2,684,354,560
// bytes, and over 2 s the counter shows about 1342 MB/s.
void report(benchmark::State& state) {
    const double bytes = static_cast<double>(state.iterations()) * k_file_size;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_md5_of_file(benchmark::State& state) {
    const std::string& path = file().path();
    md5_of_file(path);  // warm the page cache
    for (auto _ : state) {
        const std::string digest = md5_of_file(path);
        // An MD5 digest is 16 bytes, hence 32 hexadecimal digits; only the length is checked.
        if (digest.size() != 32)
            state.SkipWithError("md5_of_file failed");
        benchmark::DoNotOptimize(digest);
    }
    report(state);
}

void BM_md5sum_reference(benchmark::State& state) {
    const QString path = QString::fromStdString(file().path());
    for (auto _ : state) {
        // A new process per iteration, so its start and exit are part of the measured time.
        QProcess md5sum;
        md5sum.start(QStringLiteral("md5sum"), QStringList{path});
        if (!md5sum.waitForFinished(-1) || md5sum.exitCode() != 0) {
            state.SkipWithError("md5sum could not run");
            break;
        }
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_md5_of_file)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
// Wall time is needed here: md5sum works in a child process, whose CPU time is not in this
// thread's, and a rate based on the latter would come out far too high.
BENCHMARK(BM_md5sum_reference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
