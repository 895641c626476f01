// What the remote pipeline costs the local databases per file: a burst of files another user
// creates on the platform is handled without parsing the same lookups and row writes again for
// each file.

#include "remote_pipeline_support.h"

#include "database/sqldb.h"

#include <string>
#include <vector>

using namespace enginetest;

namespace {

// Stops the count when the test ends, however it ends.
struct parse_count {
    explicit parse_count(const std::string& file_name) { sqldb::count_parses_on(file_name); }
    ~parse_count() { sqldb::count_parses_on(""); }
    std::uint64_t value() const { return sqldb::parses_counted(); }
};

}  // namespace

class RemoteLookupCost : public RemotePipelineTest {
protected:
    // bob's burst of `count` new files, every one landed whole; the parses meanwhile on the
    // connections to the database file of that name.
    std::uint64_t parses_for_burst(const std::string& file_name, const std::string& prefix, int count) {
        const parse_count parses(file_name);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back(prefix + std::to_string(i) + ".txt");
            bob_file(top, names.back(), "content of " + names.back());
        }
        EXPECT_TRUE(wait_until([&] {
            for (const std::string& name : names)
                if (content_of(local(name)) != "content of " + name) return false;
            return true;
        }));
        EXPECT_TRUE(wait_idle());
        return parses.value();
    }
};

TEST_P(RemoteLookupCost, a_burst_of_new_files_parses_no_statement_again_per_file) {
    start();
    // The first files also make the statements the connections keep.
    parses_for_burst("folderscache.db", "warm", 3);
    constexpr int count = 16;
    // Each file's event is looked up by its folder and its description's reference, its rows
    // read and written; the event numbers' rows are read and written for each event. Parsed
    // anew for each file, that is several statements per file.
    struct burst {
        const char* file_name;
        const char* prefix;
    };
    for (const burst& each : {burst{"folderscache.db", "cache"}, burst{"config.db", "numbers"}}) {
        const std::uint64_t parsed = parses_for_burst(each.file_name, each.prefix, count);
        EXPECT_LT(parsed, static_cast<std::uint64_t>(count))
            << each.file_name << ": " << parsed << " statements parsed for " << count << " files";
        for (int i = 0; i < count; ++i) {
            const std::string name = each.prefix + std::to_string(i) + ".txt";
            EXPECT_EQ(content_of(local(name)), "content of " + name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteLookupCost, ::testing::Values(false), api_test::scheme_name);
