#pragma once

// MD5 digests in lower-case hex. Log tag "[Mis]".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

std::string md5_hex(const void* bytes, std::size_t length);
// Empty when the file is missing, cannot be opened or a read fails.
std::string md5_of_file(std::string utf8_path);

// Reads of whole files to digest them since the process started: every md5_of_file that opened
// its file, and every other whole-file digest pass that reports itself here (tests and
// benchmarks count them).
std::uint64_t file_digest_reads();
void count_file_digest_read();

// An MD5 taken over bytes fed in pieces.
class md5_accumulator {
public:
    md5_accumulator();
    ~md5_accumulator();
    md5_accumulator(const md5_accumulator&) = delete;
    md5_accumulator& operator=(const md5_accumulator&) = delete;

    void add(const void* bytes, std::size_t length);
    // The digest of everything added; empty when the MD5 could not be taken.
    std::string finish();

private:
    struct context;
    std::unique_ptr<context> context_;
    bool failed_ = false;
};
