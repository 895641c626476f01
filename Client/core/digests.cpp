/*
 * Turns bytes in memory, bytes fed in pieces or a whole file read in 512 KiB chunks into an MD5 in
 * hex, through OpenSSL's EVP interface. The three ways share one algorithm handle and one final
 * step. The failures they detect come back as an empty string, so callers must test for it before
 * they compare digests.
 */
#include "core/digests.h"

#include "core/logger.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "core/win32file.h"

#include <openssl/evp.h>

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace {

constexpr std::uint32_t k_md5_chunk = 524288;

std::atomic<std::uint64_t> digest_reads{0};

void log_error(const std::string& text) { logger::instance()->log(text, loglevel::error); }

struct md_ctx_deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using md_ctx = std::unique_ptr<EVP_MD_CTX, md_ctx_deleter>;

// Fetched once, on first use, and kept for the life of the process, so that a digest does not
// repeat OpenSSL's provider lookup. EVP_md5() serves when the fetch gives null.
const EVP_MD* md5_algorithm() {
    static EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched ? fetched : EVP_md5();
}

std::string digest_hex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &size) != 1)
        return std::string();
    return bytes_to_hex(digest, static_cast<int>(size));
}

}  // namespace

struct md5_accumulator::context {
    md_ctx ctx{EVP_MD_CTX_new()};
};

md5_accumulator::md5_accumulator() : context_(new context) {
    failed_ = !context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), md5_algorithm(), nullptr) != 1;
}

md5_accumulator::~md5_accumulator() = default;

void md5_accumulator::add(const void* bytes, std::size_t length) {
    if (failed_ || length == 0) return;
    failed_ = EVP_DigestUpdate(context_->ctx.get(), bytes, length) != 1;
}

std::string md5_accumulator::finish() {
    if (failed_) return std::string();
    // Finalising ends the context, so it is marked as used up first: a later add() is ignored and
    // a second finish() returns an empty string.
    failed_ = true;
    return digest_hex(context_->ctx.get());
}

std::string md5_hex(const void* bytes, std::size_t length) {
    md_ctx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md5_algorithm(), nullptr) != 1)
        return std::string();
    // An empty input skips the update, so bytes may be null then; the result is still a digest,
    // that of zero bytes.
    if (length > 0 && EVP_DigestUpdate(ctx.get(), bytes, length) != 1)
        return std::string();
    return digest_hex(ctx.get());
}

std::string md5_of_file(std::string utf8_path) {
    boost::system::error_code missing;
    if (!boost::filesystem::exists(utf8_path, missing))
        return std::string();

    win32file file;
    if (!file.open(utf8_path, win32file::access_read, win32file::share_read_write_delete,
                   win32file::open_existing)) {
        log_error("[Mis] fina=\"" + utf8_path +
                  "\" Impossible d'ouvrir le fichier pour calculer son hash md5");
        return std::string();
    }

    count_file_digest_read();
    md_ctx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md5_algorithm(), nullptr) != 1) {
        file.close();
        return std::string();
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[k_md5_chunk]);
    for (;;) {
        std::uint32_t count = k_md5_chunk;
        if (file.read(buffer.get(), &count)) {
            EVP_DigestUpdate(ctx.get(), buffer.get(), count);
            continue;
        }
        // A read that returns false is either the end of the file or an error; only at the end is
        // the digest complete.
        if (file.eof())
            break;
        log_error(translations::instance()->tr("TL2_READINGFORMD5_ERROR", utf8_path));
        file.close();
        return std::string();
    }
    file.close();
    return digest_hex(ctx.get());
}

std::uint64_t file_digest_reads() { return digest_reads.load(); }

void count_file_digest_read() { ++digest_reads; }
