// The records that open a block upload and the byte ranges of a plan's adds, byte for byte.
#include "block_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace transfers_test;
using blockshandler::get_add_ranges;

// The same digest in two forms: the encoders take the 32 hex digits of md5_text and must put the
// sixteen bytes of md5_raw in the record, so a change to one constant needs the same change in the
// other.
const std::string md5_text = "00112233445566778899aabbccddeeff";
const byte_buffer md5_raw = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

byte_buffer concat(std::initializer_list<byte_buffer> pieces) {
    byte_buffer out;
    for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

// A header is 33 bytes plus the name: 1 for the type, 4 for the folder, 4 for the name length, 16
// for the digest and 8 for the size, numbers high byte first. The length counts UTF-8 bytes, not
// characters: this name has 10 characters, but its two accented letters take two bytes each, hence
// 0x0C.
TEST(UploadRecords, NewFileHeaderIsTypeZeroWithNameMd5AndSize) {
    const auto header = blockshandler::encode_upload_header(0x1122334455, "r\xC3\xA9sum\xC3\xA9.txt",
                                                            md5_text, 0x0102030405060708ull);
    ASSERT_TRUE(header);
    const byte_buffer expected = concat({{0x00},
                                         {0x22, 0x33, 0x44, 0x55},  // low 32 bits of the folder id
                                         {0x00, 0x00, 0x00, 0x0C},
                                         {'r', 0xC3, 0xA9, 's', 'u', 'm', 0xC3, 0xA9, '.', 't', 'x', 't'},
                                         md5_raw,
                                         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}});
    EXPECT_EQ(*header, expected);
    EXPECT_EQ(header->size(), 33u + 12u);
}

TEST(UploadRecords, HeaderOfAnEmptyNameIs33BytesAndPseudoFoldersGoOutAsZero) {
    // Folder id -1 must go out as four zero bytes, not as its low 32 bits, which would be FF FF FF
    // FF.
    const auto header = blockshandler::encode_upload_header(-1, "", md5_text, 0);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, concat({{0x00}, {0, 0, 0, 0}, {0, 0, 0, 0}, md5_raw, {0, 0, 0, 0, 0, 0, 0, 0}}));
}

TEST(UploadRecords, NewVersionHeaderIsTypeOneOf29Bytes) {
    // No name here, so 1 + 4 + 16 + 8 = 29 bytes. The folder id loses its bit above the low 32 and
    // becomes 7, and 3 MiB + 5 is 0x300005.
    const auto header = blockshandler::encode_upload_md5(0x100000007, md5_text, 3 * MiB + 5);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header,
              concat({{0x01}, {0x00, 0x00, 0x00, 0x07}, md5_raw, {0, 0, 0, 0, 0, 0x30, 0x00, 0x05}}));
}

TEST(UploadRecords, AnMd5ThatIsNotThirtyTwoHexDigitsGivesNoHeader) {
    // Empty, too short, two digits too long, and the right length with a z in it.
    for (const std::string& bad :
         std::vector<std::string>{"", "0011", md5_text + "00", "0011223344556677889zaabbccddeeff"}) {
        EXPECT_FALSE(blockshandler::encode_upload_header(1, "a", bad, 1)) << bad;
        EXPECT_FALSE(blockshandler::encode_upload_md5(1, bad, 1)) << bad;
    }
    EXPECT_TRUE(blockshandler::encode_upload_md5(1, "00112233445566778899AABBCCDDEEFF", 1));
}

TEST(UploadRecords, CopyRecordsCoverTheActionsBeforeTheFirstAdd) {
    block_plan plan;
    plan.push_back(std::make_unique<bacopymasterblock>(0, 3));
    // The record holds the second constructor argument first, in four bytes, then the first one in
    // eight, so both kinds of copy take 13 bytes with the type.
    plan.push_back(std::make_unique<bacopysubblock>(0x1000000064ull, 0x01020304));
    plan.push_back(std::make_unique<baaddblock>(100, 10));
    plan.push_back(std::make_unique<bacopysubblock>(500, 9));  // after an add: not encoded
    const auto records = blockshandler::encode_copy_actions(plan);
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, concat({{0x02, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},
                                {0x01, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0x10, 0, 0, 0, 0x64}}));
}

TEST(UploadRecords, NoCopyRecordsForAnEmptyPlanOrOneThatStartsWithAnAdd) {
    block_plan plan;
    EXPECT_FALSE(blockshandler::encode_copy_actions(plan));
    plan.push_back(std::make_unique<baaddblock>(0, 10));
    plan.push_back(std::make_unique<bacopymasterblock>(0, 1));
    EXPECT_FALSE(blockshandler::encode_copy_actions(plan));
}

TEST(AddRanges, EachAddInPlanOrderCutIntoPiecesOfTenMiB) {
    block_plan plan;
    plan.push_back(std::make_unique<bacopymasterblock>(0, 0));
    plan.push_back(std::make_unique<baaddblock>(MiB, 25 * MiB));
    plan.push_back(std::make_unique<baaddblock>(40 * MiB, 100));
    plan.push_back(std::make_unique<baaddblock>(50 * MiB, 10 * MiB));
    // Ends are inclusive. The 25 MiB add is cut from its own start, 1 MiB, into 10 + 10 + 5; the
    // add of exactly 10 MiB stays one range with no empty piece after it.
    const std::vector<byte_range> expected = {{MiB, 11 * MiB - 1},
                                              {11 * MiB, 21 * MiB - 1},
                                              {21 * MiB, 26 * MiB - 1},
                                              {40 * MiB, 40 * MiB + 99},
                                              {50 * MiB, 60 * MiB - 1}};
    EXPECT_EQ(get_add_ranges(plan), expected);
}

}  // namespace
