/*
 * Computes MD5 digests through OpenSSL, edits byte strings, starts programs and documents, draws
 * random data, and reads or writes whole files. Launching and random numbers come from the plat
 * layer, while disk files go through win32file, whose read() returns false both at the end of the
 * file and on an error, so each read loop asks eof() which one it was. Digest and file functions
 * report failure as an empty string or false instead of throwing. What outlives a call is the
 * fetched MD5 algorithm, shared by the threads, and a per-thread cache of the last formatted time.
 */
#include "core/misc_utils.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <openssl/evp.h>

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <ctime>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "core/logger.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "core/win32file.h"
#include "filesystem/genericfilesystem.h"
#include "platform/launcher.h"
#include "platform/random.h"
#include "platform/system_info.h"

namespace {

constexpr std::uint32_t k_md5_chunk = 524288;
constexpr std::uint32_t k_read_chunk = 512;
// Inclusive upper limit for both length arguments of random_string.
constexpr std::uint32_t k_largest_int32 = 2147483647u;

// win32file codes
constexpr int k_access_read = 0;
constexpr int k_access_write = 1;
constexpr int k_share_read_write_delete = 4;
constexpr int k_share_none = 5;
constexpr int k_open_existing = 0;
constexpr int k_create_always = 3;

// 95 characters; '{' stands twice and '}' not at all, as stored keys were drawn from it.
const std::string k_default_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "!@#$%^&*()`~-_=+[{]{\\|;:'\",<.>/? ";

// The explicit size keeps embedded NUL bytes, which a conversion from a bare char pointer would
// cut at.
std::string from_qt(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Malformed UTF-8 does not fail here: Qt puts replacement characters in its place, so a round trip
// through from_qt may not give the same bytes back.
QString to_qt(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

void log_error(const std::string& text) { logger::instance()->log(text, loglevel::error); }

std::string tr(const char* key, const std::string& a1) {
    return translations::instance()->tr(key, a1);
}

std::string tr(const char* key, const std::string& a1, const std::string& a2) {
    return translations::instance()->tr(key, a1, a2);
}

// Lets md_ctx free the OpenSSL context on every return path of the digest functions.
struct md_ctx_deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using md_ctx = std::unique_ptr<EVP_MD_CTX, md_ctx_deleter>;

// The fetch runs once, under the thread-safe initialisation of a local static, and its result is
// kept for the life of the process, which spares a provider look-up per digest. A failed fetch is
// remembered as null, and each call then falls back to EVP_md5().
const EVP_MD* md5_algorithm() {
    static EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched ? fetched : EVP_md5();
}

// Finishes the context, which takes no more data afterwards unless it is initialised again. The 16
// bytes of an MD5 become 32 hex digits.
std::string digest_hex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &size) != 1)
        return std::string();
    return bytes_to_hex(digest, static_cast<int>(size));
}

// A uniform integer in 0..n from 32-bit random values, without bias: the value is divided by
// the bucket size and drawn again while the quotient exceeds n.
std::uint64_t uniform_up_to(std::uint64_t n) {
    // Highest value of one random draw, not the number of values, which is one more. n must not
    // exceed it, or the bucket size would be zero and the division below would fail.
    constexpr std::uint64_t range = 0xFFFFFFFFull;
    std::uint64_t bucket = range / (n + 1);
    // The 2^32 possible draws divide evenly by n + 1 exactly when this remainder is n, and the
    // quotient is then one short. For n = 255 the division gives 16777215 with remainder 255, so
    // the bucket becomes 16777216 and no draw is rejected. For n = 0xFFFFFFFF it lifts the bucket
    // from 0 to 1.
    if (range % (n + 1) == n)
        ++bucket;
    // With n = 94 the bucket is 45210182, so draws below 4294967290 map evenly onto 0..94 and the
    // six above give 95 and are drawn again. A plain modulo would favour the low results.
    for (;;) {
        const std::uint64_t value = plat::random_u32() / bucket;
        if (value <= n)
            return value;
    }
}

}  // namespace

// --- Digests ---

std::string md5_hex(const void* bytes, std::size_t length) {
    md_ctx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md5_algorithm(), nullptr) != 1)
        return std::string();
    // A zero length skips the update, so bytes may then be null, and the result is the MD5 of
    // empty input.
    if (length > 0 && EVP_DigestUpdate(ctx.get(), bytes, length) != 1)
        return std::string();
    return digest_hex(ctx.get());
}

std::string md5_of_file(std::string utf8_path) {
    // A missing file gives an empty result without a log line; one that exists but cannot be
    // opened is logged below.
    if (!genericfilesystem::exists_utf8(utf8_path))
        return std::string();

    win32file file;
    if (!file.open(utf8_path, k_access_read, k_share_read_write_delete, k_open_existing)) {
        log_error("[Mis] fina=\"" + utf8_path +
                  "\" Impossible d'ouvrir le fichier pour calculer son hash md5");
        return std::string();
    }

    md_ctx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md5_algorithm(), nullptr) != 1) {
        file.close();
        return std::string();
    }
    // Allocated on the heap because half a megabyte is a lot to ask of a thread's stack.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[k_md5_chunk]);
    for (;;) {
        std::uint32_t count = k_md5_chunk;
        if (file.read(buffer.get(), &count)) {
            EVP_DigestUpdate(ctx.get(), buffer.get(), count);
            continue;
        }
        // Only a true end of file may lead to the digest; after a read error the hash would cover
        // just part of the content.
        if (file.eof())
            break;
        log_error(translations::instance()->tr("TL2_READINGFORMD5_ERROR", utf8_path));
        file.close();
        return std::string();
    }
    file.close();
    return digest_hex(ctx.get());
}

// --- Byte-string helpers ---

bool starts_with(const std::string& text, const std::string& prefix) {
    try {
        // The size test comes first so that compare() looks only at a full-length prefix. An empty
        // prefix matches every text.
        return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    } catch (...) {
        return false;
    }
}

bool ends_with(const std::string& text, const std::string& suffix) {
    try {
        // The size test must precede the subtraction, which would wrap around for a suffix longer
        // than the text.
        return text.size() >= suffix.size() &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    } catch (...) {
        return false;
    }
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void ensure_suffix(std::string& text, const std::string& suffix) {
    if (!ends_with(text, suffix))
        text += suffix;
}

void erase_prefix(std::string& text, const std::string& prefix) {
    if (starts_with(text, prefix))
        text.erase(0, prefix.size());
}

void erase_suffix(std::string& text, const std::string& suffix) {
    if (ends_with(text, suffix))
        text.erase(text.size() - suffix.size());
}

void replace_first(std::string& text, const std::string& search, const std::string& replacement) {
    // find() reports an empty search at position 0, which would turn the replacement into an
    // insertion at the front.
    if (search.empty())
        return;
    const std::size_t at = text.find(search);
    if (at != std::string::npos)
        text.replace(at, search.size(), replacement);
}

void replace_all(std::string& text, const std::string& search, const std::string& replacement) {
    // An empty search matches at every position, so the loop below would never end.
    if (search.empty())
        return;
    std::size_t at = 0;
    while ((at = text.find(search, at)) != std::string::npos) {
        text.replace(at, search.size(), replacement);
        // Continues behind the inserted text, so a replacement that contains the search is not
        // replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
        at += replacement.size();
    }
}

// Appends to pieces without clearing it. Inner and leading empty pieces are kept, a trailing one
// is not: "a,,b," gives "a", "" and "b", and an empty text gives nothing.
void split(const std::string& text, char delimiter, std::vector<std::string>& pieces) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Moves position past the line feed, so repeated calls walk through the buffer. At the end it
// returns an empty string just as for a blank line, so a caller must compare position with length
// to tell them apart.
std::string read_line(const void* bytes, std::size_t length, std::size_t& position) {
    const auto* data = static_cast<const char*>(bytes);
    std::string line;
    while (position < length) {
        const char c = data[position++];
        if (c == '\n')
            break;
        if (c != '\r')
            line += c;
    }
    return line;
}

// The cast through signed char makes the result the same whether plain char is signed or not: byte
// 0xE9 becomes 0xFFE9, not 0x00E9.
std::u16string widen_latin1(std::string text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out += static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(c)));
    return out;
}

// Counts UTF-16 units, not bytes or characters: "é" is two bytes but counts 1, and a character
// beyond U+FFFF counts 2.
int utf16_length(const std::string& utf8) { return to_qt(utf8).size(); }

// start and count are in the same UTF-16 units as utf16_length, so the two can be combined. A
// negative count takes everything from start on.
std::string utf8_mid(const std::string& utf8, int start, int count) {
    const QString text = to_qt(utf8);
    if (start >= text.size())
        return std::string();
    return from_qt(text.mid(start, count));
}

// --- Launching ---

void show_in_explorer(const std::string& utf8_path) {
    plat::current_launcher().show_in_file_manager(
        from_qt(QDir::toNativeSeparators(to_qt(utf8_path))));
}

bool shell_execute(const std::string& file, const std::string& parameters, bool wait,
                   int* exit_code, bool elevated) {
    const std::string native = genericfilesystem::native_path_utf8(file);
    // An exit code exists only once the program has ended, so asking for one forces the wait even
    // when wait is false. "runas" is the Windows shell verb that requests elevation.
    return plat::current_launcher().shell_execute(elevated ? "runas" : "open", native, parameters,
                                                  wait || exit_code != nullptr, exit_code);
}

void open_local_file(const std::string& utf8_path) {
    plat::current_launcher().open_document(utf8_path);
}

void open_mail_client(const std::string& address, const std::string& subject,
                      const std::string& body) {
    std::string link = "mailto:";
    if (!address.empty()) {
        // '@' stays readable; everything that could start another field is encoded.
        const QByteArray encoded =
            QByteArray(address.data(), static_cast<int>(address.size())).toPercentEncoding("@");
        link += std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    }
    if (!subject.empty())
        link += "?subject=" + url_encode(subject);
    // The first field of the link opens with '?' and a later one with '&', so the body's separator
    // depends on whether a subject was written.
    if (!body.empty())
        link += (subject.empty() ? "?body=" : "&body=") + url_encode(body);

    plat::launcher& launcher = plat::current_launcher();
    // The shell is tried only when the launcher's open_url reports failure.
    if (!launcher.open_url(link))
        launcher.shell_open_url(link);
}

// --- Random data ---

void random_bytes(void* buffer, unsigned length) {
    auto* out = static_cast<unsigned char*>(buffer);
    // Spends one 32-bit draw per byte and keeps its top eight bits.
    for (unsigned i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(plat::random_u32() >> 24);
}

std::string random_string(unsigned min_length, unsigned max_length, const std::string* alphabet) {
    // A zero minimum is refused along with reversed or oversized bounds, so an empty result always
    // means rejected arguments. The empty-alphabet test also protects size() - 1 below from
    // wrapping.
    if (min_length == 0 || max_length == 0 || min_length > k_largest_int32 ||
        max_length > k_largest_int32 || max_length < min_length ||
        (alphabet != nullptr && alphabet->empty()))
        return std::string();
    const std::string& letters = alphabet ? *alphabet : k_default_alphabet;
    const std::uint64_t length =
        min_length == max_length ? min_length : min_length + uniform_up_to(max_length - min_length);
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    // Each position is drawn on its own, so letters may repeat, and one listed twice in the
    // alphabet comes up twice as often.
    for (std::uint64_t i = 0; i < length; ++i)
        out += letters[static_cast<std::size_t>(uniform_up_to(letters.size() - 1))];
    return out;
}

// Appends count distinct values from first..last, both included, to out in random order. It
// returns false and leaves out untouched when the range is reversed or holds fewer than count
// values.
bool random_sample(unsigned first, unsigned last, unsigned count, std::vector<unsigned>& out) {
    if (last < first)
        return false;
    // Needs 64 bits: the range 0..4294967295 holds 4294967296 values, which would wrap to 0 in 32.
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
        // For 10..14, n starts at 5. Picking slot 1 yields 11, and slot 1 then takes 14 from the
        // last slot. With n down to 4, picking slot 1 again yields 14, so nothing comes out twice.
        const std::uint64_t picked = uniform_up_to(n - 1);
        const unsigned value = value_at(picked);
        moved[picked] = value_at(n - 1);
        moved[n - 1] = value;
        out.push_back(value);
    }
    return true;
}

// --- Program and system ---

std::string application_dir() {
    if (QCoreApplication::instance() == nullptr)
        return std::string();  // no folder known: never "/" by accident
    // The added '/' is converted with the rest, so the result ends in a native separator and a
    // file name can be appended directly.
    return from_qt(
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/')));
}

std::string application_file_path() {
    if (QCoreApplication::instance() == nullptr)
        return std::string();
    return from_qt(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

std::string computer_name() { return from_qt(plat::computer_name()); }

std::string format_current_time(std::string format) {
    // Every log line comes here. Each thread keeps its stream and facet, and the last text:
    // within one second and for one format the text cannot change.
    struct cache {
        bool ready = false;
        std::time_t second = 0;
        std::string format;
        std::string text;
        std::ostringstream out;
    };
    thread_local cache last;

    const std::time_t now = std::time(nullptr);
    // Tests for a different second rather than a later one, so a clock that is set back also
    // refreshes the text.
    if (last.ready && now == last.second && format == last.format)
        return last.text;

    // Throws std::runtime_error("could not convert calendar time to local time") when the
    // local time cannot be computed.
    std::tm local{};
    boost::date_time::c_time::localtime(&now, &local);
    const boost::posix_time::ptime time = boost::posix_time::ptime_from_tm(local);

    // Building a locale and facet is the costly part, so it is redone only for a new format. The
    // locale owns the facet and deletes it.
    if (!last.ready || format != last.format) {
        last.out.imbue(std::locale(std::locale::classic(),
                                   new boost::posix_time::time_facet(format.c_str())));
        last.format = format;
    }
    // str() empties the text but leaves error flags set, hence the separate clear().
    last.out.str(std::string());
    last.out.clear();
    last.out << time;
    last.text = last.out.str();
    last.second = now;
    last.ready = true;
    return last.text;
}

double percentage(std::uint64_t total, std::uint64_t part) {
    // Converting before the division keeps the fraction: 1 of 8 gives 12.5. A zero total yields
    // NaN or infinity, not an exception.
    return static_cast<double>(part) / static_cast<double>(total) * 100.0;
}

// --- Files ---

std::string read_resource_file(const std::string& latin1_path) {
    QFile file(QString::fromLatin1(latin1_path.data(), static_cast<int>(latin1_path.size())));
    // Failure is silent here, unlike in the disk functions below. Without the Text flag the bytes
    // arrive with their line endings unchanged.
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray content = file.readAll();
    return std::string(content.constData(), static_cast<std::size_t>(content.size()));
}

std::string read_file_to_string(const std::string& utf8_path) {
    win32file file;
    if (!file.open(utf8_path, k_access_read, k_share_none, k_open_existing)) {
        log_error(tr("TL2_OPEN_FILE_ERROR", "Mis", utf8_path));
        return std::string();
    }
    std::string content;
    char buffer[k_read_chunk];
    for (;;) {
        std::uint32_t count = k_read_chunk;
        if (file.read(buffer, &count)) {
            content.append(buffer, count);
            continue;
        }
        if (file.eof())
            break;
        log_error(tr("TL2_READING_FILE_ERROR", "Mis", utf8_path));
        // Drops what was read so far, so a caller never gets a truncated file. An empty result can
        // therefore mean an empty file or a failure, and only the log tells which.
        content.clear();
        break;
    }
    file.close();
    return content;
}

bool write_string_to_file(const std::string& utf8_path, const std::string& bytes) {
    win32file file;
    if (!file.open(utf8_path, k_access_write, k_share_none, k_create_always)) {
        log_error(tr("TL2_OPEN_FILE_ERROR", "Misc", utf8_path));
        return false;
    }
    // One write call, unless the text is beyond what one call can carry (4 GiB).
    bool complete = true;
    std::size_t offset = 0;
    // The body runs at least once, so an empty string still goes through one write of zero bytes.
    // A 5 GiB text takes two calls, of 4294967295 and 1073741825 bytes.
    do {
        const std::size_t left = bytes.size() - offset;
        std::uint32_t count = static_cast<std::uint32_t>(
            std::min<std::size_t>(left, std::numeric_limits<std::uint32_t>::max()));
        const std::uint32_t wanted = count;
        // A short write counts as failure even if the call itself succeeded. The file may then be
        // left with part of the text.
        if (!file.write(bytes.data() + offset, &count) || count != wanted) {
            complete = false;
            break;
        }
        offset += count;
    } while (offset < bytes.size());
    // A failed close can be the report of a write the system could not complete after all.
    const bool closed = file.close();
    complete = complete && closed;
    if (!complete)
        log_error(tr("TL2_WRITING_FILE_ERROR", utf8_path));
    return complete;
}

// --- XOR ---

void xor_buffer(const void* input, int count, const void* key, int key_length, void* output) {
    // Returns before key_length can be used as a zero divisor; output is then left as it was.
    if (count <= 0 || key_length < 1)
        return;
    const auto* in = static_cast<const unsigned char*>(input);
    const auto* k = static_cast<const unsigned char*>(key);
    auto* out = static_cast<unsigned char*>(output);
    // Each output byte depends only on the input byte at the same index, so input and output may
    // be the same buffer. Applying the same key a second time restores the original.
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(k[i % key_length] ^ in[i]);
}
