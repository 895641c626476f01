// Whether an entry of exactly a name's spelling is in its folder: the answers on a real folder,
// and the cost of asking, which does not grow with the folder.

#include "filesystem/genericfilesystem.h"

#include "filesystem/fs_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

namespace gfs = genericfilesystem;
using fs_test::write_file;

TEST(ExactCase, AnswersTheSpellingOfTheEntryThere) {
    const std::string dir = kestro_test::make_temp_dir("spelling");
    write_file(dir + "/Report.txt");
    std::filesystem::create_directories(dir + "/Folder");
    write_file(dir + "/2024");
    write_file(dir + "/Caf\xc3\xa9.txt");             // "é" as one character
    write_file(dir + "/Cafe\xcc\x81-decomposed.txt");  // "é" as "e" and its accent
    // Two names of one file, their first letter's case apart: looking one name up finds the same entry
    // under the other spelling, as a folder that ignores case would.
    write_file(dir + "/Twin");
    std::filesystem::create_hard_link(dir + "/Twin", dir + "/twin");
    std::filesystem::create_symlink(dir + "/Report.txt", dir + "/Link");
    std::filesystem::create_symlink(dir + "/gone", dir + "/Dangling");

    struct question {
        const char* name;
        bool exists;
        int flag;
    };
    const question questions[] = {
        {"Report.txt", true, 0},
        {"report.txt", false, 1},
        {"Folder", true, 0},
        {"folder", false, 1},
        {"2024", true, 0},
        {"Caf\xc3\xa9.txt", true, 0},
        {"Caf\xc3\x89.txt", false, 1},
        {"Caf\xc3\xa9-decomposed.txt", false, 1},
        {"Cafe\xcc\x81-decomposed.txt", true, 0},
        {"Twin", true, 0},
        {"twin", true, 0},
        {"TWIN", false, 1},
        {"Link", true, 0},
        {"Dangling", false, 1},
        {"missing", false, 1},
    };
    for (const question& q : questions) {
        std::uint8_t flag = 7;
        EXPECT_EQ(gfs::exists_exact_case(dir + "/" + q.name, &flag), q.exists) << q.name;
        EXPECT_EQ(flag, q.flag) << q.name;
    }
}

namespace {

// The smallest time of one question about an entry of a folder of `count` entries.
double seconds_per_question(int count) {
    const std::string dir = kestro_test::make_temp_dir("folder-" + std::to_string(count));
    for (int i = 0; i < count; ++i) std::filesystem::create_directory(dir + "/d-" + std::to_string(i));
    const std::string asked = dir + "/d-" + std::to_string(count / 2);
    double best = 1e9;
    for (int repetition = 0; repetition < 5; ++repetition) {
        constexpr int questions = 200;
        int found = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int q = 0; q < questions; ++q) found += gfs::exists_exact_case(asked) ? 1 : 0;
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(found, questions);
        best = std::min(best, spent.count() / questions);
    }
    return best;
}

}  // namespace

TEST(ExactCase, AQuestionCostsTheSameInAFolderOfFiftyTimesTheEntries) {
    const double small = seconds_per_question(100);
    const double large = seconds_per_question(5000);
    // Listing the folder costs fifty times as much at 5,000 entries; a noisy machine may slow
    // one side a few times over.
    EXPECT_LT(large, small * 5) << "per question: " << small * 1e6 << " us among 100 entries, " << large * 1e6
                                << " us among 5,000";
}
