/*
 * Fills buffers from getrandom, and builds random_u32 on random_fill unless a replacement source
 * is installed. g_source is shared between threads and is read and written under g_source_mutex.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace plat {
namespace {

std::mutex g_source_mutex;
std::function<std::uint32_t()> g_source;

}  // namespace

void random_fill(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = ::getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        // getrandom may deliver fewer bytes than asked, so the loop moves on by what came.
        out += got;
        length -= static_cast<std::size_t>(got);
    }
}

std::uint32_t random_u32() {
    {
        // Held while the source runs, so a source that calls random_u32 itself would block.
        std::lock_guard<std::mutex> lock(g_source_mutex);
        if (g_source)
            return g_source();
    }
    std::uint32_t value = 0;
    random_fill(&value, sizeof value);
    return value;
}

void set_random_source(std::function<std::uint32_t()> source) {
    std::lock_guard<std::mutex> lock(g_source_mutex);
    g_source = std::move(source);
}

}  // namespace plat
