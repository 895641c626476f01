// Signatures of local files: block and sub-block MD5s, blocks absent from another list, and
// the rolling xor signature of 64 KiB windows.
#include "block_test_support.h"

#include "core/translations.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

using namespace transfers_test;

class BlockSignatures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }
    std::string dir_ = kestro_test::make_temp_dir("signatures");
};

TEST_F(BlockSignatures, BlockMd5sOfFilesAroundTheBlockBoundaries) {
    // Small files are read front to back, large ones by several threads: both must agree with
    // the plain definition, whole blocks and a shorter last one.
    const std::uint64_t sizes[] = {0, 1, 100, MiB - 1, MiB, MiB + 1, 3 * MiB + 17, 20 * MiB + 3, 32 * MiB};
    for (const std::uint64_t size : sizes) {
        const std::string content = random_bytes(size, static_cast<std::uint32_t>(size));
        const std::string path = dir_ + "/f" + std::to_string(size);
        kestro_test::write_file(path, content);
        const auto md5s = blockshandler::get_block_md5s(path);
        ASSERT_TRUE(md5s) << size;
        EXPECT_EQ(*md5s, block_md5s_of(content)) << size;
    }
}

TEST_F(BlockSignatures, AMissingFileHasNoBlockMd5sAndIsLogged) {
    kestro_test::log_capture log;
    EXPECT_FALSE(blockshandler::get_block_md5s(dir_ + "/missing"));
    EXPECT_NE(log.text().find("[Blo] fina=\"" + dir_ + "/missing\" Impossible d'ouvrir le fichier."),
              std::string::npos);
}

TEST_F(BlockSignatures, AnUnreadableFileHasNoBlockMd5s) {
    const std::string path = dir_ + "/unreadable";
    kestro_test::write_file(path, random_bytes(2 * MiB, 4));
    plat::file_faults::inject(path, plat::file_faults::operation::read, plat::file_error::access_denied, MiB);
    kestro_test::log_capture log;
    EXPECT_FALSE(blockshandler::get_block_md5s(path));
    EXPECT_NE(log.text().find("[Blo] Erreur lors de la lecture du fichier"), std::string::npos);
}

TEST_F(BlockSignatures, SubblockMd5sOfOneBlock) {
    const std::string content = random_bytes(MiB + 100 * KiB, 7);
    const std::string path = dir_ + "/sub";
    kestro_test::write_file(path, content);

    const auto first = blockshandler::get_subblock_md5s(path, 0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 16u);
    EXPECT_EQ((*first)[15], md5_of(content.substr(15 * 64 * KiB, 64 * KiB)));

    const auto last = blockshandler::get_subblock_md5s(path, 1);
    ASSERT_TRUE(last);
    const std::vector<std::string> expected = {md5_of(content.substr(MiB, 64 * KiB)),
                                               md5_of(content.substr(MiB + 64 * KiB))};
    EXPECT_EQ(*last, expected);

    EXPECT_FALSE(blockshandler::get_subblock_md5s(path, 2));  // nothing there
}

TEST(BlocksAbsentFrom, IndicesOfBlocksWhoseMd5IsNowhereInTheOtherList) {
    const blockshandler::md5_list a = {"a", "b", "c", "a", "d"};
    EXPECT_EQ(blockshandler::blocks_absent_from(a, {"c", "x"}), (std::vector<std::uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(blockshandler::blocks_absent_from(a, {"d", "c", "b", "a"}), std::vector<std::uint32_t>{});
    EXPECT_EQ(blockshandler::blocks_absent_from(a, {}), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

// The definition: byte k is the xor of the window's bytes k, k + 4, ..., k + 28.
std::uint32_t xor_by_definition(const std::uint8_t* window) {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        std::uint8_t byte = 0;
        for (int i = k; i < 32; i += 4) byte ^= window[i];
        value |= std::uint32_t{byte} << (8 * (3 - k));
    }
    return value;
}

TEST(XorSignature, RollingOneByteAtATimeMatchesTheDefinitionAtEveryWindow) {
    std::string data = random_bytes(4096, 11);
    std::fill(data.begin() + 1000, data.begin() + 1040, '\0');  // windows starting with zeros too
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::uint32_t rolled = blockshandler::xor_signature(bytes);
    for (std::size_t start = 0; start + 33 <= data.size(); ++start) {
        ASSERT_EQ(blockshandler::xor_signature(bytes + start), xor_by_definition(bytes + start)) << start;
        ASSERT_EQ(rolled, xor_by_definition(bytes + start)) << start;
        rolled = blockshandler::roll_xor_signature(rolled, bytes[start], bytes[start + 32]);
    }
    EXPECT_EQ(blockshandler::xor_signature(bytes + 1000), 0u);
}

}  // namespace
