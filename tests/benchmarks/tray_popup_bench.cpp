// The tray popup under a stream of transfer reports: a feeder thread sends 10,000 reports per
// second (starts, sizes, progress and ends of 200 files at a time, more than the list has rows)
// through queued signals to the GUI thread, while a probe thread measures how long a call
// posted to the GUI thread waits before it runs (the event loop's latency). Reference: the
// same feeder and probe, the reports going to empty slots on the GUI thread (the same loop
// with no popup). Prints the p99 and maximum latency of each, min and median over the
// repeats, and what the popup adds.
// Usage: tray_popup_bench [seconds per run, default 3] [repeats, default 5]

#include "bench_stats.h"
#include "core/translations.h"
#include "gui/foundation/mainmenuwidget.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using clock_type = std::chrono::steady_clock;

namespace {

// Spread over 200 files, this gives each file 50 reports per second, so its cycle of 23 reports
// lasts 0.46 s.
constexpr int reports_per_second = 10000;
constexpr int files_at_once = 200;

// Keeps no state: path and kind of report follow from the report's number alone. The signals are
// emitted on whichever thread calls report(). As that is not the GUI thread, automatic connections
// to GUI objects queue them.
class Feeder : public QObject {
    Q_OBJECT
signals:
    void transferStarted(QString path, bool isDownload);
    void transferSizeDefined(QString path, qulonglong size);
    void transferUpdated(QString path, qulonglong sentBytes);
    void transferEnded(QString path);

public:
    // One report per call, cycling each file through start, size, 20 progress steps and end.
    void report(long long n) {
        // All files take one step before any takes the next. Report 405 is file 5 in round 2, thus
        // phase 2, its first progress step. Report 4605 is file 5 in round 23, phase 0 again, and
        // the round / 23 in the path makes it a new file name.
        const int file = static_cast<int>(n % files_at_once);
        const long long round = n / files_at_once;
        const long long phase = round % 23;
        const QString path = QStringLiteral("/home/user/Kestrova Derav/folder %1/file %2-%3.docx")
                                 .arg(file % 7)
                                 .arg(file)
                                 .arg(round / 23);
        // Phases 2 to 21 report 1 to 20 MiB, so the last progress step equals the size announced
        // in phase 1. Even-numbered files are downloads, odd ones uploads.
        if (phase == 0)
            emit transferStarted(path, file % 2 == 0);
        else if (phase == 1)
            emit transferSizeDefined(path, 20u * 1048576u);
        else if (phase == 22)
            emit transferEnded(path);
        else
            emit transferUpdated(path, static_cast<qulonglong>(phase - 1) * 1048576u);
    }
};

// The slots take the same arguments as the signals, so the reference run pays the same cost for
// queueing and delivery and differs in the work done on arrival.
class Sink : public QObject {
    Q_OBJECT
public slots:
    void started(QString, bool) {}
    void sized(QString, qulonglong) {}
    void updated(QString, qulonglong) {}
    void ended(QString) {}
};

struct run_result {
    double p99_ms = 0;
    double max_ms = 0;
    long long reports = 0;
};

// Must be called on the GUI thread, which it keeps busy with its own event loop while two other
// threads feed and probe it. Both variants share everything but the receiver of the signals.
run_result run(bool with_popup, double seconds) {
    Feeder feeder;
    QThread feeder_thread;
    feeder.moveToThread(&feeder_thread);
    MainMenuWidget* page = nullptr;
    Sink sink;
    if (with_popup) {
        page = new MainMenuWidget(nullptr);
        page->resize(360, 512);
        page->show();
        QObject::connect(&feeder, &Feeder::transferStarted, page, &MainMenuWidget::addTransfer);
        QObject::connect(&feeder, &Feeder::transferSizeDefined, page, &MainMenuWidget::updateTransferSize);
        QObject::connect(&feeder, &Feeder::transferUpdated, page, &MainMenuWidget::updateTransfer);
        QObject::connect(&feeder, &Feeder::transferEnded, page, &MainMenuWidget::removeTransfer);
    } else {
        QObject::connect(&feeder, &Feeder::transferStarted, &sink, &Sink::started);
        QObject::connect(&feeder, &Feeder::transferSizeDefined, &sink, &Sink::sized);
        QObject::connect(&feeder, &Feeder::transferUpdated, &sink, &Sink::updated);
        QObject::connect(&feeder, &Feeder::transferEnded, &sink, &Sink::ended);
    }
    feeder_thread.start();

    // The two flags cross threads and are therefore atomic.
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    std::mutex latency_mutex;
    std::vector<double> latencies;
    const auto start = clock_type::now();
    std::thread feeding([&] {
        long long n = 0;
        while (!stop) {
            const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
            // The number due comes from the elapsed time, not from counting sleeps, so a late
            // wake-up is caught up: after 3 ms without a turn, the next one sends 30 reports at
            // once and the average rate holds.
            const long long due = static_cast<long long>(elapsed * reports_per_second);
            for (; n < due; ++n) feeder.report(n);
            sent = n;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread probing([&] {
        while (!stop) {
            const auto posted = clock_type::now();
            // The probe does not wait for its call to run. During a stall calls pile up, and each
            // records its own full wait. The posting time is captured by value because the loop's
            // variable is gone by then.
            QMetaObject::invokeMethod(
                qApp,
                [&, posted] {
                    const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - posted).count();
                    std::lock_guard<std::mutex> lock(latency_mutex);
                    latencies.push_back(ms);
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The 5 ms limit brings control back to check the time even when reports never stop arriving.
    // With no event pending the call returns at once, so this loop polls without sleeping.
    while (std::chrono::duration<double>(clock_type::now() - start).count() < seconds)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Both threads must be joined before the queue is drained, or they could still post to it.
    stop = true;
    feeding.join();
    probing.join();
    feeder_thread.quit();
    feeder_thread.wait();
    // Runs the calls still queued. They refer to the mutex and vector on this stack frame, so they
    // must not outlive it, and their waits belong in the result.
    QApplication::processEvents();
    // Deleted after the last reports are delivered, and while the QApplication still exists.
    delete page;
    QApplication::processEvents();

    run_result result;
    result.reports = sent;
    std::lock_guard<std::mutex> lock(latency_mutex);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        // With 1500 samples this is index 1485, and with 100 it is index 99, the maximum. The
        // index stays below the size for any non-empty vector; without samples both figures remain
        // 0.
        result.p99_ms = latencies[latencies.size() * 99 / 100];
        result.max_ms = latencies.back();
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to precede the QApplication, which picks its platform plugin when constructed. A value
    // set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    QApplication app(argc, argv);
    translations::instance()->load();

    std::vector<double> popup_p99, popup_max, bare_p99, bare_max, added_p99;
    long long reports = 0;
    for (int i = 0; i < repeats; ++i) {
        const run_result bare = run(false, seconds);
        const run_result popup = run(true, seconds);
        bare_p99.push_back(bare.p99_ms);
        bare_max.push_back(bare.max_ms);
        popup_p99.push_back(popup.p99_ms);
        popup_max.push_back(popup.max_ms);
        // The difference is taken within each pair of neighbouring runs, so its median need not
        // equal the difference of the two medians, and a noisy reference run can make it negative.
        added_p99.push_back(popup.p99_ms - bare.p99_ms);
        reports = popup.reports;
    }
    const auto show = [](const char* name, const std::vector<double>& values) {
        const auto [min, median] = min_median(values);
        std::printf("%-34s min %8.3f ms  median %8.3f ms\n", name, min, median);
    };
    std::printf("%d reports/s for %.1f s (%lld reports in the last run), %d repeats\n", reports_per_second, seconds,
                reports, repeats);
    show("event-loop latency p99, popup", popup_p99);
    show("event-loop latency p99, no popup", bare_p99);
    show("event-loop latency max, popup", popup_max);
    show("event-loop latency max, no popup", bare_max);
    show("added by the popup (p99)", added_p99);
    // The floor of 1e-6 ms avoids dividing by zero when the reference runs yield a median of 0.
    const double ratio = min_median(popup_p99).second / std::max(min_median(bare_p99).second, 1e-6);
    std::printf("ratio of median p99 latencies popup / no popup: %.2f\n", ratio);
    return 0;
}

#include "tray_popup_bench.moc"
