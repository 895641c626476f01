/*
 * Asks the platform for one remote file's block digests, sub-block signatures and bytes, and turns
 * each reply into typed results or a refusal. Each call sends a request through api(), reduces the
 * reply to one status with platform_status, throws on 403, and only then reads the body. Ranged
 * reads go further: what came back is compared with the ranges asked for before any part reaches
 * the caller. No state is kept here between calls, so they need no order; the only thing switched
 * on the shared client is its cancellation check, for the length of a transfer.
 */
#include "api/block_exchange.h"

#include "api/apifunctions.h"
#include "api/block_readers.h"
#include "api/multipart.h"
#include "api/reply_limits.h"
#include "api/reply_status.h"
#include "core/logger.h"
#include "core/text_utils.h"
#include "transfers/transfertimer.h"

#include <algorithm>
#include <list>
#include <utility>

namespace {

// One path serves two questions: a GET lists the digests of the blocks, a POST with a
// block_offsets_body asks about the sub-blocks of chosen blocks.
std::string hash_path(std::int64_t file_id) { return "/api/hash/" + std::to_string(file_id); }
std::string download_path(std::int64_t file_id) { return "/api/file/" + std::to_string(file_id) + "/download"; }

// Never returns, so callers go straight on to their next status test without a return of their
// own. The operation text becomes the call stack entry of the exception.
[[noreturn]] void refused(const std::string& line, const std::string& operation) {
    logger::instance()->log(line, loglevel::error);
    throw tessalyexception(6, "", operation);
}

// The ranged request's cancellation check, on for the request only.
class cancellable_scope {
public:
    // The destructor switches the check off rather than restoring an earlier value, so an inner
    // scope on the same client would end the outer one's cancellation too. Leaving by an exception
    // also switches it off.
    explicit cancellable_scope(basic_http_client& client) : client_(client) { client_.set_cancellable(true); }
    ~cancellable_scope() { client_.set_cancellable(false); }
    // A copy's destructor would switch the check off while the original scope is still in use.
    cancellable_scope(const cancellable_scope&) = delete;
    cancellable_scope& operator=(const cancellable_scope&) = delete;

private:
    basic_http_client& client_;
};

// Each range asked for comes back once, whole, at its own offset: a reply that says otherwise
// would write bytes where they do not belong.
bool parts_answer(const std::vector<byte_range>& ranges, const file_parts& parts) {
    // Both sides become (offset, length) pairs and are sorted, so the parts may arrive in another
    // order, while a missing, repeated, shortened or extra part makes the lists differ. A request
    // for 0-65535 is matched only by a part at offset 0 with 65536 bytes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> given;
    for (const byte_range& range : ranges) asked.emplace_back(range.first, range.length());
    for (const file_part& part : parts) given.emplace_back(part.offset, part.data.size());
    std::sort(asked.begin(), asked.end());
    std::sort(given.begin(), given.end());
    if (asked == given) return true;
    logger::instance()->log("[API] get_file_parts - les parties recues ne sont pas les plages demandees",
                            loglevel::error);
    return false;
}

// A single range comes back as the whole body; the reply's Content-Range, when it has one, must
// name that range.
bool single_range_agrees(const std::list<std::string>& headers, const byte_range& asked) {
    // Must stay in lower case with its colon: it is compared with the lowered start of each header
    // line, and its length marks where the value begins.
    static const std::string name = "content-range:";
    for (const std::string& line : headers) {
        if (to_lower(line.substr(0, name.size())) != name) continue;
        // Gives npos when nothing but blanks follows the colon, which counts as a disagreement.
        // Otherwise the value is put behind a fixed spelling of the name, so the parser does not
        // depend on the case the server used.
        const std::size_t value = line.find_first_not_of(" \t", name.size());
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (value != std::string::npos &&
            parse_content_range("Content-Range: " + line.substr(value), &first, &last, nullptr) &&
            first == asked.first && last == asked.last)
            continue;
        logger::instance()->log("[API] get_file_parts - plage recue differente de la plage demandee : " + line,
                                loglevel::error);
        return false;
    }
    // Reached as well when no Content-Range line was found; the length check in parts_answer is
    // then the only proof.
    return true;
}

// Write callback of the streamed request. Returning 0 for a chunk that has bytes reports it as not
// consumed, and that is how a receiver's false stops the transfer. The void pointer must come from
// a content_receiver pointer, as in get_file_content, for the cast back to be valid.
std::size_t receive_content(char* data, std::size_t size, std::size_t count, void* receiver) {
    const std::size_t length = size * count;
    return static_cast<content_receiver*>(receiver)->take(data, length) ? length : 0;
}

}  // namespace

// The numbers are block indexes, not byte positions, despite the key's name. An empty list gives
// an empty array.
std::string block_offsets_body(const std::vector<std::uint32_t>& blocks) {
    std::string body = "{ \"offsets\": [";
    for (std::size_t i = 0; i < blocks.size(); ++i) body += (i ? ", " : "") + std::to_string(blocks[i]);
    return body + "] }";
}

// Both ends are inclusive, so 0-65535 asks for 65536 bytes. An empty list would leave a header
// without a range, which get_file_parts rules out beforehand.
std::string range_header(const std::vector<byte_range>& ranges) {
    std::string header = "Range: bytes=";
    for (std::size_t i = 0; i < ranges.size(); ++i)
        header += (i ? "," : "") + std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last);
    return header;
}

std::optional<std::vector<std::string>> block_exchange_calls::get_md5_hashes(std::int64_t file_id) {
    const auto response = api().request(hash_path(file_id), http_method::get, nullptr, "", nullptr, body_kind::json);
    const int status = platform_status(*response);
    if (status == 403)
        refused("[API] (403) Impossible de recuperer le md5. Les droits sont insuffisants.",
                "apifunctions::get_md5_hashes()");
    // No value means the digests could not be had, which a caller must keep apart from a refusal,
    // thrown above.
    if (status != 200) return std::nullopt;
    return jsonparsing::get_md5_hashes(response->body);
}

std::optional<std::vector<std::vector<std::string>>> block_exchange_calls::get_md5_for_sub_blocks(
    std::int64_t file_id, const std::vector<std::uint32_t>& blocks) {
    const auto response = api().request(hash_path(file_id), http_method::post, nullptr, block_offsets_body(blocks),
                                        nullptr, body_kind::json);
    const int status = platform_status(*response);
    if (status == 403)
        refused("[API] (403) Droits insuffisants lors de la recuperation du md5 (sub blocks)",
                "apifunctions::get_md5_for_sub_blocks()");
    if (status != 200) {
        log_debug_string("[API] get_md5_for_sub_blocks code de retour inattendu : " + std::to_string(status));
        return std::nullopt;
    }
    // The number of blocks asked for goes to the parser along with the body, since the reply has
    // to be read against the request.
    return jsonparsing::get_md5_for_sub_blocks(response->body, blocks.size());
}

// Sends the same request as get_md5_for_sub_blocks but reads the reply into a signature table; the
// parser gets the block numbers themselves, not just their count.
std::optional<subblock_signature_table> block_exchange_calls::get_xor_and_md5_sigs(
    std::int64_t file_id, const std::vector<std::uint32_t>& blocks) {
    const auto response = api().request(hash_path(file_id), http_method::post, nullptr, block_offsets_body(blocks),
                                        nullptr, body_kind::json);
    const int status = platform_status(*response);
    if (status == 403)
        refused("[API] (403)Droits insuffisants lors de la recuperation du md5 (xor)",
                "apifunctions::get_xor_and_md5_sigs()");
    if (status != 200) return std::nullopt;
    return jsonparsing::get_xor_and_md5_sigs(response->body, blocks);
}

std::optional<file_parts> block_exchange_calls::get_file_parts(std::int64_t file_id,
                                                               const std::vector<byte_range>& ranges,
                                                               transfertimer* timer) {
    if (ranges.empty()) return std::nullopt;
    const std::list<std::string> headers{range_header(ranges)};
    // Declared outside the try block so that the reply outlives the two scopes, which end before
    // the status is read.
    std::unique_ptr<http_response> response;
    try {
        const cancellable_scope cancellable(api());
        // The limit is computed from the ranges asked for, so it follows the size of this request.
        const reply_limit_scope limit(api(), reply_limits::ranged(ranges));
        response = api().request(download_path(file_id), http_method::get, &headers, "", timer, body_kind::json);
    } catch (tessalyexception& e) {
        // Covers cancellation and other failures of the request itself; the exception keeps its
        // code and gains this call's name.
        throw e.with_call_stack("apifunctions::get_file_parts()");
    }
    const int status = platform_status(*response);
    if (status == 403)
        refused("[API] (403) get_file_parts - Droits insuffisants.", "apifunctions::get_file_parts()");
    if (status == 409) {
        log_debug("[API] (409) get_file_parts");
        throw tessalyexception(19, "", "apifunctions::get_file_parts()");
    }
    // A 200 means the Range header was not honoured and the body is not the requested parts, so it
    // cannot be placed at their offsets; only a 206 goes on.
    if (status == 200) {
        logger::instance()->log("[API] (200) get_file_parts" + std::to_string(status), loglevel::error);
        return std::nullopt;
    }
    if (status != 206) {
        logger::instance()->log("[API] (!206) get_file_parts - Erreur inconnue - " + std::to_string(status),
                                loglevel::error);
        return std::nullopt;
    }
    if (response->body.empty()) return std::nullopt;
    if (ranges.size() == 1) {
        file_parts parts(1);
        // The offset is copied from the request, so parts_answer can only prove the length here;
        // the position is proved by Content-Range, when the reply has one.
        parts[0].offset = ranges[0].first;
        parts[0].data.assign(response->body.begin(), response->body.end());
        if (!single_range_agrees(response->headers, ranges[0]) || !parts_answer(ranges, parts))
            return std::nullopt;
        return parts;
    }
    // With several ranges the body is multipart, and without the boundary from the headers it
    // cannot be cut into parts.
    const std::string boundary = get_multipart_boundary(response->headers);
    if (boundary.empty()) return std::nullopt;
    std::unique_ptr<file_parts> parts =
        split_multipart(response->body.data(), response->body.size(), boundary);
    if (!parts || !parts_answer(ranges, *parts)) return std::nullopt;
    // Moves the parts out of the pointer's object, sparing a copy of all the received bytes.
    return std::move(*parts);
}

// Statuses other than 403 and 409 are returned, not thrown, so the caller must test for 200 before
// using what the receiver took.
int block_exchange_calls::get_file_content(std::int64_t file_id, content_receiver& receiver, transfertimer* timer) {
    std::unique_ptr<http_response> response;
    try {
        const cancellable_scope cancellable(api());
        response = api().request_streamed(download_path(file_id), nullptr, &receive_content, &receiver, timer);
    } catch (tessalyexception& e) {
        throw e.with_call_stack("apifunctions::get_file_content()");
    }
    const int status = platform_status(*response);
    if (status == 403)
        refused("[API] (403) get_file_content - Droits insuffisants.", "apifunctions::get_file_content()");
    if (status == 409) {
        log_debug("[API] (409) get_file_content");
        throw tessalyexception(19, "", "apifunctions::get_file_content()");
    }
    if (status != 200)
        logger::instance()->log("[API] (!200) get_file_content - " + std::to_string(status) + " (" +
                                    outcome_name(response->outcome) + ")",
                                loglevel::error);
    return status;
}

// Asks with HEAD, so the right to download is tested without transferring the content. Unlike the
// two reading calls, a 409 is not thrown here but gives false like other failures.
bool block_exchange_calls::fake_download(std::int64_t file_id) {
    const auto response =
        api().request(download_path(file_id), http_method::head, nullptr, "", nullptr, body_kind::json);
    const int status = platform_status(*response);
    if (status == 403)
        refused("[API] (403) Impossible de simuler un telechargement. Droits insuffisants.",
                "apifunctions::fake_download()");
    return status == 200 || status == 204;
}
