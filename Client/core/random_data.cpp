#include "core/random_data.h"

#include "platform/random.h"

#include <cstdint>
#include <unordered_map>

namespace {

constexpr std::uint32_t k_largest_int32 = 2147483647u;

// 95 characters; '{' stands twice and '}' not at all, as stored keys were drawn from it.
const std::string k_default_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "!@#$%^&*()`~-_=+[{]{\\|;:'\",<.>/? ";

// A uniform integer in 0..n from 32-bit random values, without bias: the value is divided by
// the bucket size and drawn again while the quotient exceeds n.
std::uint64_t uniform_up_to(std::uint64_t n) {
    constexpr std::uint64_t range = 0xFFFFFFFFull;
    std::uint64_t bucket = range / (n + 1);
    if (range % (n + 1) == n)
        ++bucket;
    for (;;) {
        const std::uint64_t value = plat::random_u32() / bucket;
        if (value <= n)
            return value;
    }
}

}  // namespace

void random_bytes(void* buffer, unsigned length) {
    auto* out = static_cast<unsigned char*>(buffer);
    for (unsigned i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(plat::random_u32() >> 24);
}

std::string random_string(unsigned min_length, unsigned max_length, const std::string* alphabet) {
    if (min_length == 0 || max_length == 0 || min_length > k_largest_int32 ||
        max_length > k_largest_int32 || max_length < min_length ||
        (alphabet != nullptr && alphabet->empty()))
        return std::string();
    const std::string& letters = alphabet ? *alphabet : k_default_alphabet;
    const std::uint64_t length =
        min_length == max_length ? min_length : min_length + uniform_up_to(max_length - min_length);
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    for (std::uint64_t i = 0; i < length; ++i)
        out += letters[static_cast<std::size_t>(uniform_up_to(letters.size() - 1))];
    return out;
}

bool random_sample(unsigned first, unsigned last, unsigned count, std::vector<unsigned>& out) {
    if (last < first)
        return false;
    std::uint64_t n = std::uint64_t(last) - first + 1;
    if (n < count)
        return false;
    // A partial Fisher-Yates shuffle over the virtual array first..last: only the slots that
    // were swapped are stored, so a wide range costs memory in proportion to `count`.
    std::unordered_map<std::uint64_t, unsigned> moved;
    auto value_at = [&](std::uint64_t index) {
        const auto found = moved.find(index);
        return found != moved.end() ? found->second : static_cast<unsigned>(first + index);
    };
    out.reserve(out.size() + count);
    for (unsigned i = 0; i < count; ++i, --n) {
        const std::uint64_t picked = uniform_up_to(n - 1);
        const unsigned value = value_at(picked);
        moved[picked] = value_at(n - 1);
        moved[n - 1] = value;
        out.push_back(value);
    }
    return true;
}
