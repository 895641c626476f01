// The readers of the block-exchange replies and the offsets text an unfinished upload keeps.
#include "api/block_exchange.h"
#include "api/block_readers.h"

#include "support/log_capture.h"
#include "api/support/call_support.h"

#include <gtest/gtest.h>

namespace {

// Formats one sub-block entry of a reply. The xor is written unquoted because the reader refuses a
// quoted one as an invalid entry, and the md5 is pasted unescaped, so it must hold no quote or
// backslash.
std::string entry(std::uint32_t xor_value, const std::string& md5) {
    return R"({"xor":)" + std::to_string(xor_value) + R"(,"md5":")" + md5 + R"("})";
}

// Elements that are not text are dropped without refusing the list, so the 7 disappears and "b"
// moves up to second place.
TEST(BlockReaders, BlockListKeepsTheTextsAndSkipsOtherElements) {
    const auto md5s = jsonparsing::get_md5_hashes(R"({"hashes":["a",7,"b"]})");
    ASSERT_TRUE(md5s);
    EXPECT_EQ(*md5s, (std::vector<std::string>{"a", "b"}));
    // An empty array is a usable reply with zero digests, which the caller can tell from a refused
    // reply.
    EXPECT_EQ(jsonparsing::get_md5_hashes(R"({"hashes":[]})")->size(), 0u);
    for (const char* unusable : {"", "[1]", R"({"hashes":"a"})", R"({"other":[]})", "{"})
        EXPECT_FALSE(jsonparsing::get_md5_hashes(unusable)) << unusable;
}

TEST(BlockReaders, SubBlockListFailuresNameTheirCause) {
    struct failure {
        std::string reply;
        std::string line;
    };
    // The reader is told to expect 2 blocks, so the one-array row stops at the count. The rows
    // with two arrays pass the count and reach the checks on array and entry types.
    const std::vector<failure> table{
        {"{", "[API] jsonparsing::get_md5_for_sub_blocks Parse error"},
        {R"({"hashes":{}})", "[API] jsonparsing::get_md5_for_sub_blocks invalide documentr"},
        {R"({"hashes":[[]]})", "[API] jsonparsing::get_md5_for_sub_blocks block number differents"},
        {R"({"hashes":[[],{}]})", "[API] jsonparsing::get_md5_for_sub_blocks invalid array"},
        {R"({"hashes":[[],[{"xor":"1","md5":"m"}]]})", "[API] jsonparsing::get_md5_for_sub_blocks Invalide entry"},
        {R"({"hashes":[[],[{"xor":1,"md5":2}]]})", "[API] jsonparsing::get_md5_for_sub_blocks Invalide entry"},
    };
    // Each row has its own capture. Two rows expect the same line, and a shared log would let the
    // first satisfy the second.
    for (const failure& f : table) {
        kestro_test::log_capture log;
        EXPECT_FALSE(jsonparsing::get_md5_for_sub_blocks(f.reply, 2)) << f.reply;
        EXPECT_TRUE(api_test::has_line(log.text(), "DEBUG", f.line)) << f.reply;
    }
    // The result keeps the nesting of the reply, one inner list per block in reply order, and
    // leaves the xor values out.
    const auto blocks = jsonparsing::get_md5_for_sub_blocks(
        R"({"hashes":[[)" + entry(1, "a") + "," + entry(2, "b") + "],[" + entry(3, "c") + "]]}", 2);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(*blocks, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
}

TEST(BlockReaders, SignaturesNumberTheSubBlocksAndKeepTheZeroXorAside) {
    // {3, 7} gives the block number of each reply array. A sub-block is numbered block * 16 +
    // index, so z0 is 48, n9 is 49 and z1 is 112.
    const auto table = jsonparsing::get_xor_and_md5_sigs(
        R"({"hashes":[[)" + entry(0, "z0") + "," + entry(9, "n9") + "],[" + entry(0, "z1") + "]]}", {3, 7});
    ASSERT_TRUE(table);
    ASSERT_EQ(table->without_xor().size(), 2u);
    EXPECT_EQ(table->without_xor()[0].subblock_number, 3u * 16);
    EXPECT_EQ(table->without_xor()[1].subblock_number, 7u * 16);
    EXPECT_EQ(table->without_xor()[1].md5, "z1");
    auto table_copy = *table;
    const auto* found = table_copy.find(9);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].subblock_number, 3u * 16 + 1);
    EXPECT_EQ((*found)[0].md5, "n9");

    // When the only xor is 0 the table is still returned, but it reports nothing to search by xor.
    const auto only_zero = jsonparsing::get_xor_and_md5_sigs(R"({"hashes":[[)" + entry(0, "z") + "]]}", {0});
    ASSERT_TRUE(only_zero);
    EXPECT_FALSE(only_zero->has_searchable());
    // Refused in turn: no array for the one block number given, a fractional xor, a missing md5,
    // and an object where a block's array belongs.
    for (const char* unusable : {R"({"hashes":[]})", R"({"hashes":[[{"xor":1.5,"md5":"a"}]]})",
                                 R"({"hashes":[[{"xor":1}]]})", R"({"hashes":[{}]})"})
        EXPECT_FALSE(jsonparsing::get_xor_and_md5_sigs(unusable, {0})) << unusable;
}

TEST(BlockReaders, RequestTextsAreExact) {
    EXPECT_EQ(block_offsets_body({0, 3, 7}), "{ \"offsets\": [0, 3, 7] }");
    // Both ends of a range count, so 0-65535 covers 65536 bytes.
    EXPECT_EQ(range_header({{0, 65535}, {131072, 196607}}), "Range: bytes=0-65535,131072-196607");
}

// A length of 0 is an answer in its own right, while a missing, negative or misplaced length gives
// no value.
TEST(BlockReaders, UploadLengthTellsZeroFromAbsent) {
    EXPECT_EQ(jsonparsing::get_upload_length_from_file_check(R"({"task":{"length":12}})"), 12u);
    EXPECT_EQ(jsonparsing::get_upload_length_from_file_check(R"({"task":{"length":0}})"), 0u);
    for (const char* unusable : {R"({"task":{}})", R"({"task":{"length":-1}})", R"({"task":1})", "[]", "x"})
        EXPECT_FALSE(jsonparsing::get_upload_length_from_file_check(unusable)) << unusable;
}

TEST(BlockReaders, OffsetsTextRoundTripsAndRefusesAnyBadEntry) {
    // The copy record leaves no trace in the text, which lists only the position and length of the
    // added data.
    block_plan plan;
    plan.push_back(std::make_unique<bacopymasterblock>(0, 4));
    plan.push_back(std::make_unique<baaddblock>(0, 100));
    plan.push_back(std::make_unique<baaddblock>(300, 50));
    const std::string text = build_offsets_text(plan);
    EXPECT_EQ(text, R"({ "offsets": [ { "position": 0, "length": 100 }, { "position": 300, "length": 50 } ] })");
    EXPECT_EQ(build_offsets_text(block_plan()), R"({ "offsets": [  ] })");

    const auto adds = jsonparsing::get_offsets_from_text(text);
    ASSERT_TRUE(adds);
    ASSERT_EQ(adds->size(), 2u);
    EXPECT_EQ((*adds)[1]->position, 300u);
    // The list holds its records through a type that exposes the position, so the length is
    // reached by a cast to the add record.
    EXPECT_EQ(static_cast<const baaddblock&>(*(*adds)[1]).length, 50u);
    EXPECT_EQ(jsonparsing::get_offsets_from_text(R"({ "offsets": [  ] })")->size(), 0u);
    // A valid first entry does not save the list when the second is bad. 4294967296 is 2^32, one
    // more than a 32-bit length can hold.
    for (const char* unusable :
         {R"({"offsets":[{"position":0,"length":1},{"position":-1,"length":1}]})",
          R"({"offsets":[{"position":0,"length":1},{"position":1,"length":4294967296}]})",
          R"({"offsets":[{"position":0}]})", R"({"offsets":{}})", "{}", ""})
        EXPECT_FALSE(jsonparsing::get_offsets_from_text(unusable)) << unusable;
}

}  // namespace
