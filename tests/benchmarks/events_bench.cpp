// 100,000 platform events in pages of 1,000 read into RemoteEventEntity lists, against a bare
// parse of the same pages with the same JSON library.
//
//   events_bench [repetitions]
#include "api/event_readers.h"
#include "api/jsonparsing.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "core/logger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The product of these two, 100,000, is both the count main checks after each pass and the divisor
// of the per-event times, so a change here carries through to both.
constexpr int page_count = 100;
constexpr int page_size = 1000;

// The row is picked with id % 9, so the table has to keep exactly nine rows or the modulus has to
// change with it.
const char* const kinds[][2] = {{"NEW", "Fichier"},  {"EDIT", "Fichier"}, {"DELETE", "Fichier"},
                                {"NEW", "Dossier"},  {"EDIT", "Dossier"}, {"DELETE", "Dossier"},
                                {"NEW", "Lock"},     {"DELETE", "Lock"},  {"EDIT", "Droit"}};

// Ids run on without a gap from one page to the next, because id lives outside the page loop.
std::vector<std::string> pages() {
    std::vector<std::string> out;
    // The first event has 4294967296 % 9 = 4 and so takes row 4, EDIT on Dossier; the following
    // ids step through the table in order.
    std::int64_t id = 4294967296;  // event numbers above 2^32
    for (int p = 0; p < page_count; ++p) {
        std::string text = R"({"events":[)";
        for (int i = 0; i < page_size; ++i, ++id) {
            const auto& kind = kinds[id % 9];
            // A comma goes before every event but the first of a page. For the first id,
            // 4294967296, id_cible becomes 5000043579 and id_parent 5000000562, so targets and
            // parents repeat after 77,777 and 999 events.
            text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(id) +
                    R"(,"id_cible":)" + std::to_string(5000000000 + id % 77777) +
                    R"(,"id_parent":)" + std::to_string(5000000000 + id % 999) +
                    R"(,"auteur":"someone@example.test","action":")" + kind[0] + R"(","type":")" +
                    kind[1] + R"("})";
        }
        text += "]";
        // The inner loop has already moved id one past the page's last event, so the first page
        // ends with resume 4294968296. The last page leaves the member out, and main relies on
        // that when it expects 0 at the end.
        if (p + 1 < page_count) text += R"(,"resume":)" + std::to_string(id);
        text += "}";
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atoi, which max raises to one run, so the sample
    // vectors are never empty.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    logger::instance()->set_level(loglevel::none);
    // The texts are built before any clock starts; both measures read the same strings.
    const std::vector<std::string> texts = pages();
    std::size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size();
    std::printf("%d pages of %d events, %.1f MiB of JSON, %d runs each\n", page_count, page_size,
                bytes / 1048576.0, repetitions);
    std::vector<double> bare, entities;
    for (int r = 0; r < repetitions; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::size_t values = 0;
        for (const std::string& text : texts) {
            // The document is destroyed at the end of each pass, so its release counts in the bare
            // time. The entity lists further down live until after their clock has stopped.
            const rapidjson::Document document = jsonparsing::parse(text);
            if (document.HasParseError()) std::abort();
            values += document["events"].Size();
        }
        bare.push_back(bench::seconds_since(start));
        // A page that parsed but held too few events would make the bare time look better than it
        // is, so the total is checked outside the timed part.
        if (values != static_cast<std::size_t>(page_count * page_size)) std::abort();

        start = std::chrono::steady_clock::now();
        std::vector<std::vector<std::unique_ptr<RemoteEventEntity>>> lists;
        lists.reserve(texts.size());
        std::uint64_t resume = 0;
        for (const std::string& text : texts) lists.push_back(jsonparsing::get_events_list(text, resume));
        entities.push_back(bench::seconds_since(start));
        std::size_t events = 0;
        for (const auto& list : lists) events += list.size();
        // Both readers must have seen the same number of events, and the last page must have left
        // no resume point.
        if (events != values || resume != 0) std::abort();
    }
    const auto [b_min, b_med] = min_median(bare);
    const auto [e_min, e_med] = min_median(entities);
    // Seconds become microseconds per event: a median of 0.05 s over 100,000 events prints as
    // 0.50.
    std::printf("  bare parse             : min %.3f s  median %.3f s  (%.2f us/event)\n", b_min, b_med,
                b_med * 1e6 / (page_count * page_size));
    std::printf("  RemoteEventEntity lists: min %.3f s  median %.3f s  (%.2f us/event)\n", e_min, e_med,
                e_med * 1e6 / (page_count * page_size));
    std::printf("  ratio lists/bare parse %.2f (medians)\n", e_med / b_med);
    logger::destroy_instance();
    return 0;
}
