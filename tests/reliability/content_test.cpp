// The self-checking contents: whole rows of chunks read as whole; a cut, a mix of two writes
// or a stray byte does not.

#include "reliability/content.h"

#include <gtest/gtest.h>

namespace {

using namespace reliability;

// 65536 + 20 is the awkward length: a full first chunk would leave 20 bytes, less than a header,
// so make_content shortens it to 65508 and ends with a chunk of 48.
TEST(ReliabilityContent, WholeRowsOfChunksAreWhole) {
    for (std::size_t length : {std::size_t(28), std::size_t(29), std::size_t(1000), std::size_t(65536 + 20),
                               std::size_t(300000)}) {
        const std::string content = make_content(7, length);
        EXPECT_EQ(content.size(), length);
        EXPECT_TRUE(is_whole(content)) << length;
        // A whole chunk of another id keeps the row whole, which is what an append step relies on.
        EXPECT_TRUE(is_whole(content + make_chunk(9, 50)));
    }
    EXPECT_TRUE(is_whole(""));
}

TEST(ReliabilityContent, CutsAndMixesAreSeen) {
    const std::string first = make_content(1, 200000);
    const std::string second = make_content(2, 200000);
    struct broken_case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks one chunk's match with the bytes its id yields. The cut at 65536 + 10
    // leaves ten bytes after the first chunk, too few for a header, and "#" never occurs in a body
    // of letters a to z.
    const broken_case cases[] = {
        {"cut inside a chunk", first.substr(0, 100000)},
        {"cut inside a header", first.substr(0, 65536 + 10)},
        {"the start of one write and the end of another", first.substr(0, 90000) + second.substr(90000)},
        {"one byte changed", first.substr(0, 500) + "#" + first.substr(501)},
        {"zeros appended", first + std::string(100, '\0')},
    };
    for (const broken_case& broken : cases) EXPECT_FALSE(is_whole(broken.bytes)) << broken.what;
}

TEST(ReliabilityContent, WholePrefixStopsAtTheLastWholeChunkWithinTheLimit) {
    const std::string content = make_chunk(1, 100) + make_chunk(2, 100) + make_chunk(3, 100);
    // The third chunk would end at 300, past 250, so only two count.
    EXPECT_EQ(whole_prefix(content, 250), 200u);
    EXPECT_EQ(whole_prefix(content, 99), 0u);
    EXPECT_EQ(whole_prefix(content, 300), 300u);
}

}  // namespace
