#pragma once

// The datagrams clients of one local network exchange blocks with. Every datagram starts with
// the 8-byte header of the sharing group and the sender (two 32-bit identifiers, least
// significant byte first); the other integers are big-endian. Four kinds follow it: hello
// (the header alone), hello reply, block request and block data. The layout is what every
// client on the network speaks: it must not change.
//
// A receiver keeps a datagram only when `classify` says what it is; every other datagram is
// dropped without a word.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lan {

// The seed of both identifier hashes. Clients compute each other's identifiers, so it is the
// same in every build and never changes.
inline constexpr std::uint32_t identifier_seed = 0x4B564C53;

inline constexpr std::size_t header_size = 8;
inline constexpr std::size_t hello_size = header_size;
inline constexpr std::size_t hello_reply_size = 9;
inline constexpr std::size_t block_request_size = 27;
inline constexpr std::size_t block_data_header_size = 27;
inline constexpr std::size_t max_payload_size = 1273;
inline constexpr std::size_t max_datagram_size = block_data_header_size + max_payload_size;
// What one receive reads; a longer datagram arrives cut and fails the size rule.
inline constexpr std::size_t receive_buffer_size = 2048;

inline constexpr std::uint8_t type_hello_reply = 1;
inline constexpr std::uint8_t type_block_request = 2;
inline constexpr std::uint8_t type_block_data = 3;

using datagram = std::vector<std::uint8_t>;
using nonce = std::array<std::uint8_t, 4>;

// MurmurHash3, x86 32-bit variant.
std::uint32_t murmur3_32(const void* data, std::size_t length, std::uint32_t seed);
// The identifier of a group key or a peer key (its UTF-8 bytes hashed with the fixed seed).
std::uint32_t identifier_of(const std::string& key);

// Four bytes from the system's cryptographic source.
nonce fresh_nonce();

// What a block request carries as its nonce (and the copy): the first four bytes of an MD5 taken
// over the requester's identifier, the file, the block, the mask and the MD5 (lowercase hex) of
// every asked sub-block in increasing order. Only the account's devices know those digests, from
// the platform or from the file itself; the group identifier anyone can compute. `md5s` holds
// one digest per set bit of the mask.
nonce request_proof(std::uint32_t requester, std::uint32_t file_id, std::uint32_t block_index,
                    std::uint16_t subblock_mask, const std::vector<std::string>& md5s);

struct header {
    std::uint32_t group_id = 0;
    std::uint32_t peer_id = 0;
};

datagram encode_hello(const header& from);
datagram encode_hello_reply(const header& from);
datagram encode_block_request(const header& from, std::uint32_t file_id, const nonce& once,
                              std::uint32_t block_index, std::uint16_t subblock_mask);
// `size` payload bytes, 1 to 1,273.
datagram encode_block_data(const header& from, std::uint32_t file_id, const nonce& once,
                           std::uint32_t subblock_index, std::uint16_t piece_offset, const std::uint8_t* payload,
                           std::size_t size);

// The data datagrams of one sub-block: consecutive pieces of 1,273 bytes (the last shorter),
// each with a fresh nonce. `length` is at most 65,536.
std::vector<datagram> split_subblock(const header& from, std::uint32_t file_id, std::uint32_t subblock_index,
                                     const std::uint8_t* bytes, std::size_t length);
// The bytes those datagrams weigh in all (65,536 payload bytes go out as 66,940).
std::size_t split_subblock_size(std::size_t length);

enum class kind { discarded, hello, hello_reply, block_request, block_data };

// Bytes 9 to 20 of requests and data.
struct file_and_nonce {
    std::uint32_t file_id = 0;
    nonce once{};
    nonce once_copy{};

    // Copies that differ mark a damaged datagram, or one of another layout.
    bool nonces_agree() const { return once == once_copy; }
};

struct block_request : file_and_nonce {
    std::uint32_t block_index = 0;
    std::uint16_t subblock_mask = 0;
};

// The payload points into the classified bytes.
struct block_data : file_and_nonce {
    std::uint32_t subblock_index = 0;
    std::uint16_t piece_offset = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payload_size = 0;
};

struct received {
    kind what = kind::discarded;
    std::uint32_t sender = 0;  // the sender's peer identifier
    block_request request;     // for kind::block_request
    block_data data;           // for kind::block_data
};

// The rules that need only the header: the size (1 to 1,300 bytes, at least the header), the
// group, and not one of this client's own datagrams (multicast loops them back).
bool passes_header_rules(const std::uint8_t* bytes, std::size_t length, const header& own);

// Every acceptance rule but the nonce copies, which the users of requests and data check.
received classify(const std::uint8_t* bytes, std::size_t length, const header& own);

}  // namespace lan
