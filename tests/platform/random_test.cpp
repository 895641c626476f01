/*
 * Checks that the system's random source gives changing values, that a scripted source replaces
 * the 32-bit words but not the byte fills, and that text conversion stops at a NUL and replaces
 * invalid input.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "platform/random.h"
#include "platform/text_conversion.h"

namespace {

TEST(PlatRandom, SystemSourceGivesFreshValues) {
    std::array<unsigned char, 64> a{}, b{};
    plat::random_fill(a.data(), a.size());
    plat::random_fill(b.data(), b.size());
    EXPECT_NE(a, b);
    std::set<std::uint32_t> values;
    // Chance may repeat a value, so a few duplicates among the 100 draws are accepted.
    for (int i = 0; i < 100; ++i)
        values.insert(plat::random_u32());
    EXPECT_GT(values.size(), 95u);
    plat::random_fill(nullptr, 0);  // nothing to fill is fine
}

TEST(PlatRandom, ScriptedSourceReplacesOnlyTheWordSource) {
    plat::set_random_source([] { return 42u; });
    EXPECT_EQ(plat::random_u32(), 42u);
    EXPECT_EQ(plat::random_u32(), 42u);
    std::array<unsigned char, 32> bytes{};
    plat::random_fill(bytes.data(), bytes.size());
    EXPECT_NE(bytes, (std::array<unsigned char, 32>{}));
    // Puts the system source back; otherwise the scripted 42 would go on into the checks below and
    // later tests.
    plat::set_random_source(nullptr);
    std::set<std::uint32_t> values{plat::random_u32(), plat::random_u32(), plat::random_u32()};
    EXPECT_GT(values.size(), 1u);
}

TEST(PlatTextConversion, StopsAtNulAndReplacesInvalidInput) {
    // The explicit length of 5 carries the NUL and the x behind it into the string.
    EXPECT_EQ(plat::utf8_to_utf16(std::string("h\xC3\xA9\0x", 5)), u"h\u00e9");
    EXPECT_EQ(plat::utf16_to_utf8(std::u16string(u"h\u00e9\0x", 4)), "h\xC3\xA9");
    EXPECT_EQ(plat::utf8_to_utf16("\xC3"), u"\ufffd");
    EXPECT_EQ(plat::utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(plat::utf8_to_oem("d\xC3\xA9j\xC3\xA0"), "d\xC3\xA9j\xC3\xA0");
}

}  // namespace
