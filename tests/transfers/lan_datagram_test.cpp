// The datagrams of LAN block sharing byte for byte, and the rules by which a receiver drops
// what is not for it.
#include "transfers/lan_datagram.h"

#include "core/digests.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using lan::datagram;
using lan::kind;

// Group and peer identifiers of the receiver, against which the datagrams below are judged. `peer`
// shares the group and differs in the peer identifier only, so what it sends can be accepted.
const lan::header own{0x11223344u, 0xA1B2C3D4u};
const lan::header peer{own.group_id, 0x55667788u};

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (const int value : values) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

datagram concat(datagram a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

kind classify(const datagram& d) { return lan::classify(d.data(), d.size(), own).what; }

TEST(LanDatagram, MurmurHashGivesThePublishedValues) {
    // The inputs cover the tail handling of MurmurHash3, which reads four bytes at a time: "aaaa"
    // has no tail, "a" one byte, "abc" three, and the 43-byte sentence ten words and three bytes.
    const struct {
        std::string data;
        std::uint32_t seed;
        std::uint32_t hash;
    } cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7u},
        {"", 0xFFFFFFFFu, 0x81F16F39u},
        {std::string(4, '\0'), 0, 0x2362F9DEu},
        {"a", 0x9747B28Cu, 0x7FA09EA6u},
        {"aaaa", 0x9747B28Cu, 0x5A97808Au},
        {"abc", 0, 0xB3DD93FAu},
        {"Hello, world!", 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28Cu, 0x2FA826CDu},
    };
    // The size is passed next to the pointer, so the case of four zero bytes is hashed as four
    // bytes and not as an empty text.
    for (const auto& c : cases)
        EXPECT_EQ(lan::murmur3_32(c.data.data(), c.data.size(), c.seed), c.hash) << '"' << c.data << '"';
}

TEST(LanDatagram, IdentifiersDependOnlyOnTheKeyAndTheFixedSeed) {
    const std::string key = "2.1.11platform.example";
    EXPECT_EQ(lan::identifier_of(key), lan::murmur3_32(key.data(), key.size(), lan::identifier_seed));
    EXPECT_EQ(lan::identifier_of(key), lan::identifier_of(std::string(key)));
    EXPECT_NE(lan::identifier_of("2.1.11platform.example"), lan::identifier_of("2.1.12platform.example"));
    EXPECT_NE(lan::identifier_of("2.1.11platform.example"), lan::identifier_of("2.1.11other.example"));
}

TEST(LanDatagram, EveryKindAtItsSizeWithItsFieldsInPlace) {
    const lan::header from{0x11223344u, 0xAABBCCDDu};
    // The two header fields are written least significant byte first, the fields after them most
    // significant byte first: group 0x11223344 starts with 0x44, while file 0x01020304 starts with
    // 0x01.
    const auto header_bytes = bytes({0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA});
    EXPECT_EQ(lan::encode_hello(from), header_bytes);
    // A hello is the bare 8-byte header; the type byte starts at offset 8, so a reply takes 9
    // bytes.
    EXPECT_EQ(lan::encode_hello_reply(from), concat(header_bytes, bytes({1})));

    // Sub-blocks 0 and 15 of block 2.
    const lan::nonce once{9, 8, 7, 6};
    // Type, file, the nonce twice, block index and mask follow the header: 8 + 1 + 4 + 4 + 4 + 4 +
    // 2 = 27 bytes. Mask 0x8001 has bits 0 and 15 set, one bit for each asked sub-block.
    EXPECT_EQ(lan::encode_block_request(from, 0x01020304u, once, 2, 0x8001),
              concat(header_bytes, bytes({2, 1, 2, 3, 4, 9, 8, 7, 6, 9, 8, 7, 6, 0, 0, 0, 2, 0x80, 0x01})));

    const auto payload = bytes({0xEE, 0xFF, 0x00});
    // The piece offset has two bytes: 64923 is 0xFD9B. With it, the part before the payload takes
    // 27 bytes.
    EXPECT_EQ(lan::encode_block_data(from, 0xFFFFFFFEu, once, 0x00012345u, 64923, payload.data(), payload.size()),
              concat(header_bytes, bytes({3, 0xFF, 0xFF, 0xFF, 0xFE, 9, 8, 7, 6, 9, 8, 7, 6, 0x00, 0x01, 0x23, 0x45,
                                          0xFD, 0x9B, 0xEE, 0xFF, 0x00})));
}

TEST(LanDatagram, ReceivedFieldsReadBackAsSent) {
    const lan::nonce once{1, 2, 3, 4};
    const datagram request = lan::encode_block_request(peer, 77, once, 123456, 0x00F0);
    const lan::received r = lan::classify(request.data(), request.size(), own);
    ASSERT_EQ(r.what, kind::block_request);
    EXPECT_EQ(r.sender, peer.peer_id);
    EXPECT_EQ(r.request.file_id, 77u);
    EXPECT_EQ(r.request.once, once);
    EXPECT_EQ(r.request.once_copy, once);
    EXPECT_EQ(r.request.block_index, 123456u);
    EXPECT_EQ(r.request.subblock_mask, 0x00F0);

    const std::string text = "payload";
    const datagram data = lan::encode_block_data(peer, 78, once, 99, 1273,
                                                 reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const lan::received d = lan::classify(data.data(), data.size(), own);
    ASSERT_EQ(d.what, kind::block_data);
    EXPECT_EQ(d.data.file_id, 78u);
    EXPECT_EQ(d.data.subblock_index, 99u);
    EXPECT_EQ(d.data.piece_offset, 1273);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data.payload), d.data.payload_size), text);

    // The nonce copies are read as they came: their users decide.
    datagram damaged = request;
    // The nonce copies take offsets 13 to 16 and 17 to 20, so this changes the second copy alone.
    // The datagram is still classified as a request, and only nonces_agree() tells.
    damaged[18] ^= 0x40;
    const lan::received bad = lan::classify(damaged.data(), damaged.size(), own);
    ASSERT_EQ(bad.what, kind::block_request);
    EXPECT_FALSE(bad.request.nonces_agree());
}

// A datagram of `size` bytes from the peer, of type `type` (no type byte for 8 bytes or less).
datagram of_size(std::size_t size, int type, const lan::header& from = peer) {
    datagram d = lan::encode_hello(from);
    // Cuts the 8-byte hello for smaller sizes and fills up with 0x5A for larger ones.
    d.resize(size, 0x5A);
    if (size > 8) d[8] = static_cast<std::uint8_t>(type);
    if (size >= 13) d[12] = 1;  // a file identifier other than 0
    return d;
}

TEST(LanDatagram, EveryDiscardRule) {
    // Holds the right group number in the wrong byte order: read least significant byte first,
    // these bytes give 0x44332211.
    datagram big_endian_group = of_size(8, 0);
    big_endian_group[0] = 0x11, big_endian_group[1] = 0x22, big_endian_group[2] = 0x33, big_endian_group[3] = 0x44;
    datagram request_for_file_zero = of_size(27, 2);
    // The file identifier is at offsets 9 to 12. The request keeps its right size and type, so
    // only the zero identifier can get it discarded.
    std::memset(request_for_file_zero.data() + 9, 0, 4);

    // The sizes sit on both sides of the limits. A request has exactly 27 bytes; data has 27 fixed
    // bytes and 1 to 1,273 of payload, hence 28 to 1,300.
    const struct {
        const char* what;
        datagram d;
        kind expected;
    } cases[] = {
        {"empty", {}, kind::discarded},
        {"7 bytes", of_size(7, 0), kind::discarded},
        {"8 bytes: hello", of_size(8, 0), kind::hello},
        {"another group", of_size(8, 0, {0x11223345u, peer.peer_id}), kind::discarded},
        {"the group written most significant byte first", big_endian_group, kind::discarded},
        {"our own datagram", of_size(8, 0, own), kind::discarded},
        {"our own request", of_size(27, 2, own), kind::discarded},
        {"9-byte hello reply", of_size(9, 1), kind::hello_reply},
        {"40-byte hello reply", of_size(40, 1), kind::hello_reply},
        {"26-byte request", of_size(26, 2), kind::discarded},
        {"27-byte request", of_size(27, 2), kind::block_request},
        {"28-byte request", of_size(28, 2), kind::discarded},
        {"request for file 0", request_for_file_zero, kind::discarded},
        {"27-byte data (no payload)", of_size(27, 3), kind::discarded},
        {"28-byte data", of_size(28, 3), kind::block_data},
        {"1,300-byte data", of_size(1300, 3), kind::block_data},
        {"1,301-byte data", of_size(1301, 3), kind::discarded},
        {"2,048-byte (cut) data", of_size(2048, 3), kind::discarded},
        {"type 0", of_size(20, 0), kind::discarded},
        {"type 4", of_size(20, 4), kind::discarded},
        {"type 255", of_size(27, 255), kind::discarded},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.d), c.expected) << c.what;
        // Works out the header rules separately: 8 to 1,300 bytes, our group, another sender. The
        // size tests come first so that memcmp() does not read past a short datagram. The type is
        // no part of it: "type 4" passes here and is discarded by classify().
        const bool header_ok = c.d.size() >= 8 && c.d.size() <= 1300 &&
                               std::memcmp(c.d.data(), of_size(8, 0).data(), 4) == 0 &&
                               std::memcmp(c.d.data() + 4, of_size(8, 0, own).data() + 4, 4) != 0;
        EXPECT_EQ(lan::passes_header_rules(c.d.data(), c.d.size(), own), header_ok) << c.what;
    }
}

TEST(LanDatagram, AFullSubblockTravelsInFiftyTwoDatagrams) {
    std::vector<std::uint8_t> subblock(65536);
    for (std::size_t i = 0; i < subblock.size(); ++i) subblock[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // Each piece carries up to 1,273 bytes. 51 full ones reach offset 64,923 and leave 613 for the
    // last, which with its 27 fixed bytes makes the 640 checked below.
    const auto pieces = lan::split_subblock(peer, 4242, 35, subblock.data(), subblock.size());
    ASSERT_EQ(pieces.size(), 52u);

    std::vector<std::uint8_t> rebuilt(subblock.size());
    std::set<std::vector<std::uint8_t>> nonces;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const datagram& piece = pieces[i];
        EXPECT_LE(piece.size(), 1300u);
        const lan::received r = lan::classify(piece.data(), piece.size(), own);
        ASSERT_EQ(r.what, kind::block_data) << i;
        EXPECT_EQ(r.data.file_id, 4242u);
        EXPECT_EQ(r.data.subblock_index, 35u);
        EXPECT_EQ(r.data.piece_offset, i * 1273);
        EXPECT_EQ(r.data.once, r.data.once_copy);
        nonces.insert({r.data.once.begin(), r.data.once.end()});
        // Each piece goes to its own offset in a zeroed buffer, so a gap or an overlap with other
        // bytes shows in the comparison after the loop.
        std::memcpy(rebuilt.data() + r.data.piece_offset, r.data.payload, r.data.payload_size);
    }
    EXPECT_EQ(pieces.back().size(), 640u);
    EXPECT_EQ(lan::classify(pieces.back().data(), 640, own).data.piece_offset, 64923);
    EXPECT_EQ(rebuilt, subblock);
    // Four drawn bytes can repeat by chance, so fewer than 52 different values are accepted.
    EXPECT_GT(nonces.size(), 40u);  // drawn afresh for every datagram
    std::size_t weight = 0;
    for (const datagram& piece : pieces) weight += piece.size();
    // The predicted size has to equal the sum over the real datagrams: 65,536 + 52 * 27 = 66,940.
    EXPECT_EQ(lan::split_subblock_size(subblock.size()), weight);
    EXPECT_EQ(weight, 66940u);

    const auto short_one = lan::split_subblock(peer, 4242, 36, subblock.data(), 1000);
    ASSERT_EQ(short_one.size(), 1u);
    EXPECT_EQ(short_one.front().size(), 1027u);
    EXPECT_EQ(lan::split_subblock_size(1000), 1027u);
}

// The proof a request carries in its nonce: an MD5 of what it asks and of the digests of what
// it asks, bound to the requester, so that none of them can change without the holder noticing.
TEST(LanDatagram, ARequestProofCoversTheRequesterTheBlockAndEveryAskedDigest) {
    const std::string d1 = "0123456789abcdef0123456789abcdef";
    const std::string d2 = "fedcba9876543210fedcba9876543210";
    const lan::nonce proof = lan::request_proof(0x01020304u, 0x0A0B0C0Du, 2, 0x8001, {d1, d2});

    // The expected value is built by hand: label, requester least significant byte first, then
    // file, block and mask most significant byte first, then the digests as hexadecimal text. The
    // explicit lengths keep the zero bytes, at which a plain literal would end.
    std::string fields = "lan-block-request";
    fields += std::string{"\x04\x03\x02\x01", 4} + std::string{"\x0A\x0B\x0C\x0D", 4} +
              std::string{"\x00\x00\x00\x02", 4} + std::string{"\x80\x01", 2} + d1 + d2;
    const std::string md5 = md5_hex(fields.data(), fields.size());
    // The nonce keeps the first four bytes of the MD5, that is its first eight hexadecimal digits,
    // two per byte.
    lan::nonce expected{};
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<std::uint8_t>(std::stoul(md5.substr(2 * i, 2), nullptr, 16));
    EXPECT_EQ(proof, expected);

    std::string upper = d1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lan::request_proof(0x01020304u, 0x0A0B0C0Du, 2, 0x8001, {upper, d2}), proof);

    // Each entry changes one input of the proof above and leaves the others.
    const struct {
        const char* what;
        lan::nonce other;
    } changed[] = {
        {"another requester", lan::request_proof(0x01020305u, 0x0A0B0C0Du, 2, 0x8001, {d1, d2})},
        {"another file", lan::request_proof(0x01020304u, 0x0A0B0C0Eu, 2, 0x8001, {d1, d2})},
        {"another block", lan::request_proof(0x01020304u, 0x0A0B0C0Du, 3, 0x8001, {d1, d2})},
        {"another mask", lan::request_proof(0x01020304u, 0x0A0B0C0Du, 2, 0x8002, {d1, d2})},
        {"another first digest", lan::request_proof(0x01020304u, 0x0A0B0C0Du, 2, 0x8001, {d2, d2})},
        {"another second digest", lan::request_proof(0x01020304u, 0x0A0B0C0Du, 2, 0x8001, {d1, d1})},
        {"a digest left out", lan::request_proof(0x01020304u, 0x0A0B0C0Du, 2, 0x8001, {d1})},
    };
    for (const auto& c : changed) EXPECT_NE(c.other, proof) << c.what;

    // It travels in both nonce fields, so every receiver finds the copies agree.
    const datagram request = lan::encode_block_request(peer, 0x0A0B0C0Du, proof, 2, 0x8001);
    const lan::received r = lan::classify(request.data(), request.size(), own);
    ASSERT_EQ(r.what, kind::block_request);
    EXPECT_TRUE(r.request.nonces_agree());
    EXPECT_EQ(r.request.once, proof);
}

}  // namespace
