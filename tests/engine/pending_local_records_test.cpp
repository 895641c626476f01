// The folder watcher's pending records: the merge of repeats gives what comparing every record
// with the ones after it gives, whatever was taken out or changed in between, and merging a
// read's records costs the same however many records wait.

#include "engine/pending_local_records.h"

#include <gtest/gtest.h>

#include <QList>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string root = "/watched/";

LocalEventEntity* record(int type, const std::string& path, const std::string& second, bool is_file,
                         std::int64_t time_stamp) {
    auto* made = new LocalEventEntity;
    made->taskId = 7;
    made->type = type;
    made->path = path;
    made->secondPath = second;
    made->isFile = is_file;
    made->timeStamp = time_stamp;
    return made;
}

std::string text_of(const LocalEventEntity& r) {
    return std::to_string(r.type) + "|" + r.path + "|" + r.secondPath + "|" + (r.isFile ? "file" : "folder") + "|" +
           std::to_string(r.timeStamp);
}

template <typename List>
std::vector<std::string> texts(const List& list) {
    std::vector<std::string> out;
    for (const LocalEventEntity* r : list) out.push_back(text_of(*r));
    return out;
}

// What the merge has always given: each record compared with the ones after it, in order; a
// repeat goes (its time kept), a record of the same entries that is no repeat ends the search.
bool same_or_nested(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    return longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}
void merge_by_comparing_all(QList<LocalEventEntity*>& list) {
    for (int i = 0; i < list.size(); ++i) {
        LocalEventEntity* kept = list[i];
        for (int j = i + 1; j < list.size();) {
            LocalEventEntity* other = list[j];
            if (other->isFile == kept->isFile && other->type == kept->type && other->path == kept->path &&
                other->secondPath == kept->secondPath) {
                kept->timeStamp = std::max(kept->timeStamp, other->timeStamp);
                delete list.takeAt(j);
                continue;
            }
            bool touches = false;
            for (const std::string* a : {&kept->path, &kept->secondPath})
                for (const std::string* b : {&other->path, &other->secondPath}) touches |= same_or_nested(*a, *b);
            if (touches) break;
            ++j;
        }
    }
}

// A small tree, so that records meet often: the same entries, entries inside others, moves.
const std::vector<std::string> entries = {"a", "a/b", "a/b/c", "a/bc", "a/b/c/d", "e", "e/a", "ab"};

struct random_records {
    std::mt19937 random;
    std::int64_t clock = 1000;
    explicit random_records(unsigned seed) : random(seed) {}
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    std::string entry() { return root + entries[static_cast<std::size_t>(below(static_cast<int>(entries.size())))]; }
    LocalEventEntity* next() {
        const int kind = below(6);
        const int type = kind < 3 ? LocalElementCreated : kind < 5 ? LocalElementDeleted : LocalElementMoved;
        return record(type, entry(), type == LocalElementMoved ? entry() : std::string(), below(3) != 0, clock);
    }
};

}  // namespace

TEST(PendingLocalRecords, MergingAsRecordsArriveGivesWhatComparingThemAllGives) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        random_records make(seed);
        pending_local_records pending;
        QList<LocalEventEntity*> expected;
        for (int step = 0; step < 40; ++step) {
            // A read: new records, then the merge.
            const int count = 1 + make.below(5);
            QList<LocalEventEntity*> read;
            for (int i = 0; i < count; ++i) {
                LocalEventEntity* r = make.next();
                read.append(r);
                expected.append(new LocalEventEntity(*r));
            }
            make.clock += 1 + make.below(3);
            pending.append(read);
            pending.merge_repeats(root);
            merge_by_comparing_all(expected);
            ASSERT_EQ(texts(pending), texts(expected)) << "seed " << seed << " step " << step;

            // A hand-on: some records, anywhere, go.
            for (int taken = make.below(3); taken > 0 && !pending.isEmpty(); --taken) {
                const int at = make.below(pending.size());
                delete pending.takeAt(at);
                delete expected.takeAt(at);
            }
            // A fusion: a record becomes a move where it stands.
            if (!pending.isEmpty() && make.below(8) == 0) {
                const int at = make.below(pending.size());
                const std::string from = make.entry();
                for (LocalEventEntity* r : {pending[at], expected[at]}) {
                    r->secondPath = r->path;
                    r->path = from;
                    r->type = LocalElementMoved;
                }
                pending.changed_in_place();
            }
        }
        qDeleteAll(pending);
        qDeleteAll(expected);
    }
}

TEST(PendingLocalRecords, RecordsOutsideTheRootAreComparedOneByOne) {
    pending_local_records pending;
    pending.append({record(LocalElementCreated, "/watched", "", false, 1),
                    record(LocalElementCreated, "/watched/a", "", true, 2),
                    record(LocalElementCreated, "/watched/a", "", true, 4),
                    record(LocalElementCreated, "/other/x", "", true, 5),
                    record(LocalElementCreated, "/watched", "", false, 6),
                    record(LocalElementCreated, "/other/x", "", true, 7)});
    pending.merge_repeats(root);
    // The root's own record touches everything below it: its second one comes after the report
    // of "a" and stays; the second report of "/other/x" touches nothing in between and goes.
    EXPECT_EQ(texts(pending), (std::vector<std::string>{"0|/watched||folder|1", "0|/watched/a||file|4",
                                                        "0|/other/x||file|7", "0|/watched||folder|6"}));
    qDeleteAll(pending);
}

namespace {

// The smallest time of one read's merge: `batch` new files among `waiting` records of files the
// program wrote, then as many of the oldest handed on.
double seconds_per_read(int waiting) {
    constexpr int batch = 20;
    pending_local_records pending;
    int made = 0;
    const auto file = [&] {
        const int n = made++;
        return record(LocalElementCreated, root + "bulk/d-" + std::to_string(n % 100) + "/f-" + std::to_string(n),
                      "", true, n);
    };
    QList<LocalEventEntity*> first;
    for (int i = 0; i < waiting; ++i) first.append(file());
    pending.append(first);
    pending.merge_repeats(root);
    double best = 1e9;
    for (int repetition = 0; repetition < 5; ++repetition) {
        constexpr int reads = 50;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reads; ++r) {
            QList<LocalEventEntity*> read;
            for (int i = 0; i < batch; ++i) read.append(file());
            pending.append(read);
            pending.merge_repeats(root);
            for (int i = 0; i < batch; ++i) delete pending.takeAt(0);
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count() / reads);
    }
    EXPECT_EQ(pending.size(), waiting);
    qDeleteAll(pending);
    return best;
}

}  // namespace

TEST(PendingLocalRecords, AReadCostsTheSameWithTwentyTimesTheRecordsWaiting) {
    const double small = seconds_per_read(500);
    const double large = seconds_per_read(10000);
    // Going over every waiting record costs twenty times as much at 10,000; a noisy machine may
    // slow one side a few times over.
    EXPECT_LT(large, small * 5) << "per read: " << small * 1e6 << " us with 500 waiting, " << large * 1e6
                                << " us with 10,000";
}
