// The bulk writers of the state cache and the event-number table against their one-row forms:
// 10,000 states one connection and one statement each (the way single calls through the database
// manager pay) versus one add_states call; 100,000 event numbers of 10 tasks in one batch, and
// the numeric-order read of one task's rows.

#include "database/configdb_schema.h"
#include "database/databasemanager.h"
#include "database/eventnumber_table.h"
#include "database/sqldb.h"
#include "database/statescache.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <string>

namespace {

std::string fresh(const QTemporaryDir& dir, const std::string& name, bool states) {
    static int counter = 0;
    const std::string path = dir.path().toStdString() + "/" + std::to_string(++counter) + name;
    if (states)
        statescache::create_schema(path);
    else
        configdb::create_schema(path);
    return path;
}

void states_one_by_one(benchmark::State& state) {
    QTemporaryDir dir;
    for (auto _ : state) {
        const std::string path = fresh(dir, "states.db", true);
        for (int i = 0; i < 10000; ++i) {
            sqlite3* db = sqldb::open(path);
            statescache::add_state("/home/u/Sync/f" + std::to_string(i), 1, 1, db);
            sqldb::close(db);
        }
    }
}
BENCHMARK(states_one_by_one)->Unit(benchmark::kMillisecond)->Iterations(1);

void states_in_bulk(benchmark::State& state) {
    QTemporaryDir dir;
    path_state_map states;
    for (int i = 0; i < 10000; ++i)
        states["/home/u/Sync/f" + std::to_string(i)] = {1, 1};
    for (auto _ : state) {
        const std::string path = fresh(dir, "states.db", true);
        sqlite3* db = sqldb::open(path);
        statescache::add_states(states, db);
        sqldb::close(db);
    }
}
BENCHMARK(states_in_bulk)->Unit(benchmark::kMillisecond);

void event_batch_and_ordered_read(benchmark::State& state) {
    QTemporaryDir dir;
    eventnumberbatch batch;
    for (int task = 1; task <= 10; ++task)
        for (int i = 0; i < 10000; ++i)
            batch[task][std::int64_t{task} * 100000 + i] = (i % 3) == 0;
    for (auto _ : state) {
        const std::string path = fresh(dir, "config.db", false);
        sqlite3* db = sqldb::open(path);
        eventnumbers::write_batch(batch, db);
        benchmark::DoNotOptimize(eventnumbers::select_ordered(4, db));
        sqldb::close(db);
    }
}
BENCHMARK(event_batch_and_ordered_read)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
