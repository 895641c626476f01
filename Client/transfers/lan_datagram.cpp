/*
 * Builds and reads the datagrams of LAN block sharing, and computes the hashes and proofs that go
 * with them. Each datagram starts with the group and peer ids in little-endian order; the fields
 * after them are big-endian. The encode functions append fields in a fixed order, and classify
 * reads them back at the matching offsets, so a layout change must be made on both sides. Nothing
 * here keeps state or sends anything.
 */
#include "transfers/lan_datagram.h"

#include "core/digests.h"
#include "core/random_data.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace lan {

namespace {

// Keeps request proofs apart from any other MD5 taken over the same bytes.
constexpr std::string_view proof_label = "lan-block-request";

// bits must lie between 1 and 31, since a shift by 32 is undefined.
std::uint32_t rotate_left(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

std::uint32_t mix_block(std::uint32_t k) {
    k *= 0xcc9e2d51u;
    k = rotate_left(k, 15);
    return k * 0x1b873593u;
}

void put_little_endian(datagram& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_big_endian(datagram& out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t little_endian_at(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// The bytes 01 02 with a count of 2 give 0x0102 = 258. A count above 4 would push the first bytes
// out of the value.
std::uint32_t big_endian_at(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

datagram with_header(const header& from, std::size_t size) {
    datagram out;
    out.reserve(size);
    put_little_endian(out, from.group_id);
    put_little_endian(out, from.peer_id);
    return out;
}

// Type, file, nonce and its copy: bytes 8 to 20 of requests and data.
void put_file_and_nonce(datagram& out, std::uint8_t type, std::uint32_t file_id, const nonce& once) {
    out.push_back(type);
    put_big_endian(out, file_id, 4);
    out.insert(out.end(), once.begin(), once.end());
    out.insert(out.end(), once.begin(), once.end());
}

// Byte 8 is the type, 9 to 12 the file, 13 to 16 the nonce and 17 to 20 its copy. At least 21
// bytes must be there, so classify tests the length first. Both copies are passed on as they
// arrived, without comparing them.
void read_file_and_nonce(const std::uint8_t* bytes, file_and_nonce& out) {
    out.file_id = big_endian_at(bytes + 9, 4);
    std::copy(bytes + 13, bytes + 17, out.once.begin());
    std::copy(bytes + 17, bytes + 21, out.once_copy.begin());
}

}  // namespace

// MurmurHash3 in its 32-bit x86 form. Words are put together byte by byte, so the result depends
// neither on the alignment of the data nor on the machine's byte order. Seven bytes make one full
// word and a tail of three.
std::uint32_t murmur3_32(const void* data, std::size_t length, std::uint32_t seed) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t hash = seed;
    const std::size_t blocks = length / 4;
    for (std::size_t i = 0; i < blocks; ++i) {
        hash ^= mix_block(little_endian_at(bytes + 4 * i));
        hash = rotate_left(hash, 13);
        hash = hash * 5 + 0xe6546b64u;
    }
    const std::uint8_t* tail = bytes + 4 * blocks;
    std::uint32_t rest = 0;
    switch (length & 3) {
        case 3: rest ^= std::uint32_t{tail[2]} << 16; [[fallthrough]];
        case 2: rest ^= std::uint32_t{tail[1]} << 8; [[fallthrough]];
        case 1:
            rest ^= tail[0];
            hash ^= mix_block(rest);
            break;
        default: break;
    }
    // Without the length, a key and the same key followed by a zero byte could hash alike, since a
    // zero in the tail leaves rest unchanged.
    hash ^= static_cast<std::uint32_t>(length);
    hash ^= hash >> 16;
    hash *= 0x85ebca6bu;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35u;
    hash ^= hash >> 16;
    return hash;
}

std::uint32_t identifier_of(const std::string& key) { return murmur3_32(key.data(), key.size(), identifier_seed); }

nonce fresh_nonce() {
    nonce once;
    random_bytes(once.data(), static_cast<unsigned>(once.size()));
    return once;
}

// Requester and checker must feed the same bytes to get the same proof: the label, the fields in
// their wire byte order, then the MD5s in the same sequence. Another order of the MD5s gives
// another proof.
nonce request_proof(std::uint32_t requester, std::uint32_t file_id, std::uint32_t block_index,
                    std::uint16_t subblock_mask, const std::vector<std::string>& md5s) {
    datagram fields;
    put_little_endian(fields, requester);
    put_big_endian(fields, file_id, 4);
    put_big_endian(fields, block_index, 4);
    put_big_endian(fields, subblock_mask, 2);
    md5_accumulator digest;
    digest.add(proof_label.data(), proof_label.size());
    digest.add(fields.data(), fields.size());
    // Works on a copy in lower case, so that the case of the hex digits does not change the proof.
    for (std::string md5 : md5s) {
        std::transform(md5.begin(), md5.end(), md5.begin(), [](unsigned char c) { return std::tolower(c); });
        digest.add(md5.data(), md5.size());
    }
    const std::string hex = digest.finish();
    // Filled from the start of the digest, two hex digits per byte: a digest beginning with 3fa0
    // gives 0x3f, then 0xa0.
    nonce proof{};
    for (std::size_t i = 0; i < proof.size() && hex.size() >= 2 * proof.size(); ++i)
        proof[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return proof;
}

datagram encode_hello(const header& from) { return with_header(from, hello_size); }

datagram encode_hello_reply(const header& from) {
    datagram out = with_header(from, hello_reply_size);
    out.push_back(type_hello_reply);
    return out;
}

datagram encode_block_request(const header& from, std::uint32_t file_id, const nonce& once,
                              std::uint32_t block_index, std::uint16_t subblock_mask) {
    datagram out = with_header(from, block_request_size);
    put_file_and_nonce(out, type_block_request, file_id, once);
    put_big_endian(out, block_index, 4);
    put_big_endian(out, subblock_mask, 2);
    return out;
}

datagram encode_block_data(const header& from, std::uint32_t file_id, const nonce& once,
                           std::uint32_t subblock_index, std::uint16_t piece_offset, const std::uint8_t* payload,
                           std::size_t size) {
    datagram out = with_header(from, block_data_header_size + size);
    put_file_and_nonce(out, type_block_data, file_id, once);
    put_big_endian(out, subblock_index, 4);
    put_big_endian(out, piece_offset, 2);
    out.insert(out.end(), payload, payload + size);
    return out;
}

// Each piece has its own nonce and its offset within the sub-block, so pieces can be placed in
// whatever order they arrive. The offset travels in 16 bits, which covers sub-blocks of up to
// 65,536 bytes. A length of 0 gives no datagram.
std::vector<datagram> split_subblock(const header& from, std::uint32_t file_id, std::uint32_t subblock_index,
                                     const std::uint8_t* bytes, std::size_t length) {
    std::vector<datagram> pieces;
    pieces.reserve((length + max_payload_size - 1) / max_payload_size);
    for (std::size_t offset = 0; offset < length; offset += max_payload_size)
        pieces.push_back(encode_block_data(from, file_id, fresh_nonce(), subblock_index,
                                           static_cast<std::uint16_t>(offset), bytes + offset,
                                           std::min(max_payload_size, length - offset)));
    return pieces;
}

// The total size of the datagrams split_subblock would make, without building them: one header per
// piece, with the piece count rounded up. A length of two and a half payloads costs three headers.
std::size_t split_subblock_size(std::size_t length) {
    return length + block_data_header_size * ((length + max_payload_size - 1) / max_payload_size);
}

// The length is tested first, as the ids are read from the bytes. A datagram carrying this
// client's own peer id is refused because multicast can bring back what it sent itself.
bool passes_header_rules(const std::uint8_t* bytes, std::size_t length, const header& own) {
    return length >= header_size && length <= max_datagram_size && little_endian_at(bytes) == own.group_id &&
           little_endian_at(bytes + 4) != own.peer_id;
}

// The kind is set only once the checks for it have passed; a datagram that fails them keeps the
// initial kind, though other fields may be filled by then.
received classify(const std::uint8_t* bytes, std::size_t length, const header& own) {
    received result;
    if (!passes_header_rules(bytes, length, own)) return result;
    result.sender = little_endian_at(bytes + 4);
    // A hello is the bare header without a type byte, so its length alone identifies it, and it
    // must be handled before byte 8 is read.
    if (length == hello_size) {
        result.what = kind::hello;
        return result;
    }
    switch (bytes[8]) {
        case type_hello_reply: result.what = kind::hello_reply; break;
        case type_block_request: {
            if (length != block_request_size) break;
            block_request& request = result.request;
            read_file_and_nonce(bytes, request);
            if (request.file_id == 0) break;
            request.block_index = big_endian_at(bytes + 21, 4);
            request.subblock_mask = static_cast<std::uint16_t>(big_endian_at(bytes + 25, 2));
            result.what = kind::block_request;
            break;
        }
        case type_block_data: {
            // Data without a payload is not accepted, hence the test for equality as well.
            if (length <= block_data_header_size) break;
            block_data& data = result.data;
            read_file_and_nonce(bytes, data);
            data.subblock_index = big_endian_at(bytes + 21, 4);
            data.piece_offset = static_cast<std::uint16_t>(big_endian_at(bytes + 25, 2));
            // Points into the received bytes without copying, so the result must not be used once
            // that buffer is reused or freed.
            data.payload = bytes + block_data_header_size;
            data.payload_size = length - block_data_header_size;
            result.what = kind::block_data;
            break;
        }
        default: break;
    }
    return result;
}

}  // namespace lan
