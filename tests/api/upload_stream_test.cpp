// The upload stream as the sender reads it: byte for byte what the records say, in any buffer
// size, the rest of a stream after any number of bytes, and a local file that fails.
#include "api/upload_stream.h"

#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Appends the lowest `bytes` bytes of the value, highest first: 2 in 4 bytes gives 00 00 00 02.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The stream built here from its definition, independently of the producer.
std::string reference(const std::string& prefix, const std::string& content, const std::vector<byte_range>& ranges) {
    std::string out = prefix;
    // Each record is 13 bytes, made of the kind, 8 of position and 4 of length, followed by the
    // content. Ranges include their last byte, so {0, 0} has length 1.
    for (const byte_range& r : ranges) {
        out.push_back('\0');
        put(out, r.first, 8);
        put(out, r.length(), 4);
        out += content.substr(r.first, r.length());
    }
    out.push_back(static_cast<char>(0xFF));
    return out;
}

// Everything the producer gives, `chunk` bytes at a time; "FAILED" when it fails.
std::string drain(upload_stream& stream, std::size_t chunk) {
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
        std::size_t written = 0;
        // A successful fill that writes nothing marks the end. A failure drops what was read so
        // far, and its text cannot pass for a stream, which ends in 0xFF.
        if (!stream.fill(buffer.data(), chunk, written)) return "FAILED";
        if (written == 0) return out;
        out.append(buffer.data(), written);
    }
}

class UploadStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = kestro_test::make_temp_dir("stream") + "/file.bin";
        content = kestro_test::pseudo_random_bytes(300000, 5);
        kestro_test::write_file(path, content);
    }
    std::string path;
    std::string content;
    // A single first byte, a middle part of 70000 bytes and a part of 100000 that reaches the last
    // byte of the file.
    const std::vector<byte_range> ranges{{0, 0}, {1000, 70999}, {200000, 299999}};
    const byte_buffer header{0, 1, 2, 3, 4};
    const byte_buffer copies{1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7};
};

TEST_F(UploadStreamTest, WholeStreamMatchesItsDefinitionInAnyBufferSize) {
    const std::string prefix(header.begin(), header.end());
    const std::string copy_bytes(copies.begin(), copies.end());
    const std::string expected = reference(prefix + copy_bytes, content, ranges);
    // 5 of header, 13 of copies, records of 14, 70013 and 100013, and the end byte make 170059.
    EXPECT_EQ(upload_stream::length(header.size(), copies.size(), ranges), expected.size());
    // One byte at a time splits every number across fills; the largest size takes the whole stream
    // at once.
    for (std::size_t chunk : {1u, 7u, 13u, 4096u, 65536u, 1u << 20}) {
        upload_stream stream(path, header, &copies, ranges);
        EXPECT_EQ(drain(stream, chunk), expected) << chunk;
    }
    // A one-byte range is a 14-byte record.
    EXPECT_EQ(expected.substr(prefix.size() + copy_bytes.size(), 14).size(), 14u);
    // Offset 12 is the last of the four length bytes, after 1 of kind, 8 of position and 3 zeros.
    EXPECT_EQ(static_cast<unsigned char>(expected[prefix.size() + copy_bytes.size() + 12]), 1u);
}

TEST_F(UploadStreamTest, AnAddRecordIsKindPositionLengthThenTheBytes) {
    upload_stream stream(path, {}, nullptr, {{0x0102030405ull % 300000, 0x0102030405ull % 300000 + 1}});
    // The position is 19365, or 0x4BA5, so the low three bytes written below are 00 4B A5.
    const std::uint64_t at = 0x0102030405ull % 300000;
    std::string expected{'\x00', '\x00', '\x00', '\x00', '\x00', '\x00'};
    expected += static_cast<char>((at >> 16) & 0xFF);
    expected += static_cast<char>((at >> 8) & 0xFF);
    expected += static_cast<char>(at & 0xFF);
    expected += std::string{'\x00', '\x00', '\x00', '\x02'};
    expected += content.substr(at, 2);
    expected += '\xFF';
    EXPECT_EQ(drain(stream, 3), expected);
}

TEST_F(UploadStreamTest, WithoutAddsTheStreamIsTheHeaderAndTheEndByte) {
    upload_stream stream(path, header, nullptr, {});
    // The explicit 6 is needed because the text starts with a zero byte.
    EXPECT_EQ(drain(stream, 64), std::string("\x00\x01\x02\x03\x04\xFF", 6));
}

TEST_F(UploadStreamTest, RestStartsAfterAnySkip) {
    const std::string records = reference("", content, ranges);
    ASSERT_EQ(upload_stream::records_length(ranges), records.size());
    const std::uint64_t first_record = 14;
    const std::uint64_t second_record = 13 + 70000;
    // The skip counts from the first record, without header or copies. The values fall inside a
    // record's head, on a boundary, 7 bytes into the second record's content (14 + 20) and just
    // before the end byte.
    for (std::uint64_t skip : {std::uint64_t{0}, std::uint64_t{5}, first_record, first_record + 3,
                               first_record + 20, first_record + second_record, records.size() - 1}) {
        upload_stream stream(path, ranges, skip);
        EXPECT_EQ(drain(stream, 5000), records.substr(skip)) << skip;
    }
    upload_stream end_only(path, ranges, records.size() - 1);
    EXPECT_EQ(drain(end_only, 10), "\xFF");
}

TEST_F(UploadStreamTest, AFileThatEndsTooSoonOrIsMissingFailsTheStream) {
    // The range asks for 20 bytes where the file has 10 left; a short record would contradict its
    // own length field.
    upload_stream too_long(path, header, nullptr, {{299990, 300009}});
    EXPECT_EQ(drain(too_long, 4096), "FAILED");
    std::remove(path.c_str());
    // The constructor does not report the missing file; the failure comes from fill.
    upload_stream missing(path, header, nullptr, ranges);
    EXPECT_EQ(drain(missing, 4096), "FAILED");
}

}  // namespace
