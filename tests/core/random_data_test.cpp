/*
 * Checks random strings, bytes and samples in two ways: by broad properties of many draws, and
 * exactly, with scripted 32-bit values. script_random replaces the process-wide random source, and
 * passing nullptr to set_random_source brings back the default. The exact tests rely on how many
 * values a function draws and in what order, so changing that breaks them even if the results are
 * still random.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/random_data.h"
#include "core/translations.h"
#include "platform/random.h"
#include "support/sandbox.h"

namespace {

// The real texts, so that log lines carry their arguments.
class RandomDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        translations::instance()->load();
        logger::destroy_instance();  // its language line goes to the console, not a capture
    }
    std::string dir = kestro_test::make_temp_dir("random_data");
};

// Order matters as well as content: the scripted test expects index 0 to give 'a' and index 94 the
// final space.
const std::string k_builtin_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "!@#$%^&*()`~-_=+[{]{\\|;:'\",<.>/? ";

// Hands out scripted 32-bit values.
void script_random(std::vector<std::uint32_t> values) {
    // Held by shared pointer because the lambda outlives this call, and its copies must use up the
    // same queue.
    auto queue = std::make_shared<std::deque<std::uint32_t>>(values.begin(), values.end());
    plat::set_random_source([queue]() {
        // Drawing more values than scripted throws. Values left over go unnoticed.
        if (queue->empty())
            throw std::runtime_error("random script exhausted");
        const std::uint32_t v = queue->front();
        queue->pop_front();
        return v;
    });
}

TEST_F(RandomDataTest, RandomStringLengthsAndCharacters) {
    ASSERT_EQ(k_builtin_alphabet.size(), 95u);
    std::set<std::size_t> lengths;
    for (int i = 0; i < 200; ++i) {
        const std::string s = random_string(6, 8);
        ASSERT_GE(s.size(), 6u);
        ASSERT_LE(s.size(), 8u);
        lengths.insert(s.size());
        for (char c : s)
            ASSERT_NE(k_builtin_alphabet.find(c), std::string::npos) << c;
    }
    // The chance that 200 draws miss one of three equally likely lengths is about 3 * (2/3)^200,
    // practically zero.
    EXPECT_EQ(lengths, (std::set<std::size_t>{6, 7, 8}));

    EXPECT_EQ(random_string(32, 32).size(), 32u);
    const std::string ab = "ab";
    const std::string only = random_string(50, 50, &ab);
    EXPECT_EQ(only.find_first_not_of("ab"), std::string::npos);
    EXPECT_NE(only.find('a'), std::string::npos);
    EXPECT_NE(only.find('b'), std::string::npos);
}

TEST_F(RandomDataTest, RandomStringRefusesBadBounds) {
    const std::string empty;
    // Bad bounds give an empty string: a zero minimum, a maximum below the minimum, or 2^31, one
    // more than a signed 32-bit int holds. So does an empty alphabet.
    EXPECT_EQ(random_string(0, 8), "");
    EXPECT_EQ(random_string(8, 6), "");
    EXPECT_EQ(random_string(5, 0), "");
    EXPECT_EQ(random_string(1, 2147483648u), "");
    EXPECT_EQ(random_string(2147483648u, 2147483648u), "");
    EXPECT_EQ(random_string(3, 3, &empty), "");
}

TEST_F(RandomDataTest, RandomStringDrawsUniformIndexesWithoutBias) {
    // 95 letters: values are divided by the bucket (2^32 - 1) / 95 = 45210182.
    const std::uint32_t bucket = 45210182u;
    std::vector<std::uint32_t> values;
    for (std::uint32_t k = 0; k < 95; ++k)
        values.push_back(k * bucket + (k % 2 ? bucket - 1 : 0));
    // Even k uses the first value of its bucket and odd k the last: k = 1 gives 90420363, which
    // still divides to 1. The script holds exactly 95 values, so equal bounds must not spend one
    // on the length.
    script_random(values);
    EXPECT_EQ(random_string(95, 95), k_builtin_alphabet);

    // Values from 95 buckets up give 95, past the last letter: they are drawn again.
    script_random({95 * bucket, 0xFFFFFFFFu, 2 * bucket});
    // 95 * 45210182 = 4294967290, so the first two values are both rejected and the third gives
    // index 2.
    EXPECT_EQ(random_string(1, 1), "c");

    // Length: 6 + uniform(0..2), bucket (2^32 - 1) / 3 = 1431655765.
    script_random({2 * 1431655765u, 0, 0, 0, 0, 0, 0, 0, 0});
    // The first value picks 6 + 2 = 8; the eight zeros are the letters.
    EXPECT_EQ(random_string(6, 8).size(), 8u);
}

TEST_F(RandomDataTest, RandomBytesTakeTheHighByte) {
    script_random({0xAB000000u, 0x12FFFFFFu, 0x00FFFFFFu});
    unsigned char out[3] = {};
    random_bytes(out, 3);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0x12);
    EXPECT_EQ(out[2], 0x00);

    // The script is used up by now, so another draw from it would throw.
    plat::set_random_source(nullptr);
    std::vector<unsigned char> many(4096, 0);
    random_bytes(many.data(), static_cast<unsigned>(many.size()));
    std::set<unsigned char> distinct(many.begin(), many.end());
    EXPECT_GT(distinct.size(), 200u);
}

TEST_F(RandomDataTest, RandomSample) {
    std::vector<unsigned> out;
    ASSERT_TRUE(random_sample(1, 5, 5, out));
    // All five values are drawn in random order, so sorting shows that none is missing or
    // repeated.
    std::vector<unsigned> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<unsigned>{1, 2, 3, 4, 5}));

    std::vector<unsigned> untouched{42};
    // Six distinct values do not fit in 1..5. A refused call leaves the output as it was.
    EXPECT_FALSE(random_sample(1, 5, 6, untouched));
    EXPECT_FALSE(random_sample(5, 1, 1, untouched));
    EXPECT_EQ(untouched, (std::vector<unsigned>{42}));

    ASSERT_TRUE(random_sample(10, 20, 0, untouched));
    EXPECT_EQ(untouched.size(), 1u);
    ASSERT_TRUE(random_sample(7, 7, 1, untouched));
    // Results are appended: 42 stays in front of the new 7.
    EXPECT_EQ(untouched, (std::vector<unsigned>{42, 7}));

    // The whole 32-bit range costs memory only for the values drawn.
    std::vector<unsigned> wide;
    ASSERT_TRUE(random_sample(0, 4294967295u, 1000, wide));
    EXPECT_EQ(std::set<unsigned>(wide.begin(), wide.end()).size(), 1000u);
}

TEST_F(RandomDataTest, RandomSampleSwapsWithTheLastValue) {
    // n = 5, 4, 3: indexes 0 then 0 then 2. Range 1..5 as [1 2 3 4 5]:
    // pick 1 -> [5 2 3 4], pick 5 -> [4 2 3], pick 3.
    script_random({0, 0, 0xFFFFFFFEu});
    std::vector<unsigned> out;
    ASSERT_TRUE(random_sample(1, 5, 3, out));
    // The 5 comes second because the last value moved into the place of the picked 1.
    EXPECT_EQ(out, (std::vector<unsigned>{1, 5, 3}));
}

}  // namespace
