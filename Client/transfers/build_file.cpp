#include "api/model/tessalyexception.h"
#include "core/digests.h"
#include "core/seam.h"
#include "transfers/blocks_io.h"
#include "transfers/blockshandler.h"
#include "transfers/lan_block_source.h"
#include "transfers/transfertimer.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace blockshandler {

using detail::log_line;
using detail::read_at;
using detail::read_outcome;
using detail::tr;
using detail::write_at;

namespace {

constexpr std::size_t max_request_ranges = 20;
constexpr auto lan_poll = std::chrono::milliseconds(500);
constexpr const char* no_parts_line =
    "[Blo] La reconstruction du fichier a echoue : Impossible de recuperer les parties du fichier";

bool check_arguments(const std::string& source, const std::string& destination, const std::string& md5,
                     const block_plan* plan, const block_exchange_api* api) {
    const std::pair<bool, const char*> checks[] = {{!source.empty(), "source_file"},
                                                   {!destination.empty(), "destination_file"},
                                                   {!md5.empty(), "md5"},
                                                   {plan != nullptr, "block_actions"},
                                                   {api != nullptr, "api"}};
    if (std::all_of(std::begin(checks), std::end(checks), [](const auto& check) { return check.first; }))
        return true;
    log_line("[Blo] La reconstruction du fichier a echoue : parametres invalides", loglevel::debug);
    for (const auto& [valid, name] : checks)
        if (!valid)
            log_line(std::string("[Blo] La reconstruction du fichier a echoue : ") + name + " invalide",
                     loglevel::debug);
    return false;
}

// The HTTP ranges of one add, each at most one request's worth of bytes.
void append_ranges(std::vector<byte_range>& ranges, std::uint64_t position, std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
        const std::uint64_t piece = std::min(length - done, max_range_length);
        ranges.push_back({position + done, position + done + piece - 1});
        done += piece;
    }
}

void append_subblock_range(std::vector<byte_range>& ranges, std::uint32_t subblock_number,
                           std::uint64_t size) {
    const std::uint64_t position = subblock_number * std::uint64_t{subblock_size};
    if (position < size)
        append_ranges(ranges, position, std::min<std::uint64_t>(subblock_size, size - position));
}

// Sorts the adds of the plan between the LAN wishes and the HTTP ranges.
void sort_adds(const block_plan& plan, bool lan_on, std::vector<byte_range>& http,
               std::vector<lan_wish>& wishes) {
    for (const auto& action : plan) {
        if (action->kind() != blockactionbase::add_block) continue;
        const auto& add = static_cast<const baaddblock&>(*action);
        if (lan_on && !add.md5.empty() && add.position % subblock_size == 0 && add.length > 0 &&
            add.length <= subblock_size)
            wishes.push_back({static_cast<std::uint32_t>(add.position / subblock_size), add.md5, add.length});
        else
            append_ranges(http, add.position, add.length);
    }
}

// Where a copy of the plan lands in the new version, and how much it may bring: the rest of the
// source block, which may end early.
std::pair<std::uint64_t, std::uint32_t> copy_target(const blockactionbase& action) {
    if (action.kind() == blockactionbase::copy_master_block)
        return {static_cast<const bacopymasterblock&>(action).block_index * std::uint64_t{block_size},
                block_size};
    return {static_cast<const bacopysubblock&>(action).subblock_number * std::uint64_t{subblock_size},
            subblock_size};
}

// Copies what the local side holds, action by action in plan order. A build_result.
int copy_in_plan_order(win32file& in, win32file& out, const block_plan& plan, const std::string& source,
                       const std::string& destination) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block_size]);
    for (const auto& action : plan) {
        if (action->kind() == blockactionbase::add_block) continue;
        auto [target, count] = copy_target(*action);
        if (read_at(in, action->position, buffer.get(), &count) != read_outcome::data) {
            log_line(tr("TL2_READING_SRC_BUILDFILE_ERROR", source), loglevel::error);
            return build_read_failed;
        }
        if (!write_at(out, target, buffer.get(), count)) {
            log_line(tr("TL2_WRITING_DEST_BUILDFILE_ERROR", destination), loglevel::error);
            return build_write_failed;
        }
    }
    return build_done;
}

// The copies held back behind the fetch, written when the rebuild stops before their turn: the
// next attempt resumes from what the destination holds, and fetches only what it lacks.
void keep_copies_for_next_attempt(const std::string& source, const std::string& destination,
                                  const block_plan& plan) {
    win32file in;
    win32file out;
    if (in.open(source, win32file::access_read, win32file::share_none, win32file::open_existing) &&
        out.open(destination, win32file::access_read_write, win32file::share_none, win32file::open_existing))
        copy_in_plan_order(in, out, plan, source, destination);
    in.close();
    out.close();
}

// `length` bytes of the source at `from` land at `to` in the new version.
struct copy_span {
    std::uint64_t to = 0;
    std::uint64_t from = 0;
    std::uint64_t length = 0;
};

// The copies of the plan in the order of the new version, within its `size` bytes, neighbours
// that continue each other joined; none when two copies land on the same bytes.
std::optional<std::vector<copy_span>> copies_in_file_order(const block_plan& plan, std::uint64_t size) {
    std::vector<copy_span> spans;
    for (const auto& action : plan) {
        if (action->kind() == blockactionbase::add_block) continue;
        const auto [target, length] = copy_target(*action);
        if (target < size)
            spans.push_back({target, action->position, std::min<std::uint64_t>(length, size - target)});
    }
    std::sort(spans.begin(), spans.end(), [](const copy_span& a, const copy_span& b) { return a.to < b.to; });
    std::vector<copy_span> joined;
    for (const copy_span& span : spans) {
        if (!joined.empty()) {
            copy_span& last = joined.back();
            if (span.to < last.to + last.length) return std::nullopt;
            if (span.to == last.to + last.length && span.from == last.from + last.length) {
                last.length += span.length;
                continue;
            }
        }
        joined.push_back(span);
    }
    return joined;
}

// Writes the copies in the order of the new version and digests it on the way, so that each
// of its bytes is hashed once: copied bytes from the buffer they are written from, fetched ones
// read back where they lie. The destination already has its final size. A build_result; the
// digest goes to `computed` (of fewer bytes when the destination ends early).
int copy_and_digest(win32file& in, win32file& out, const std::vector<copy_span>& spans, std::uint64_t size,
                    const std::string& source, const std::string& destination, std::string& computed) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block_size]);
    md5_accumulator digest;
    std::uint64_t position = 0;
    // Digests the destination's bytes up to `end`; false when it ends before.
    const auto digest_written = [&](std::uint64_t end) {
        while (position < end) {
            std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size, end - position));
            if (read_at(out, position, buffer.get(), &count) != read_outcome::data) return false;
            digest.add(buffer.get(), count);
            position += count;
        }
        return true;
    };
    for (const copy_span& span : spans) {
        if (!digest_written(span.to)) break;
        for (std::uint64_t done = 0; done < span.length;) {
            const auto wanted =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size, span.length - done));
            std::uint32_t count = wanted;
            const read_outcome read = read_at(in, span.from + done, buffer.get(), &count);
            if (read == read_outcome::failed || (read == read_outcome::end_of_file && done == 0)) {
                log_line(tr("TL2_READING_SRC_BUILDFILE_ERROR", source), loglevel::error);
                return build_read_failed;
            }
            if (read == read_outcome::end_of_file) break;
            if (!write_at(out, span.to + done, buffer.get(), count)) {
                log_line(tr("TL2_WRITING_DEST_BUILDFILE_ERROR", destination), loglevel::error);
                return build_write_failed;
            }
            digest.add(buffer.get(), count);
            done += count;
            position += count;
            // A source that ends early leaves the rest of the span as the destination holds it.
            if (count < wanted) break;
        }
    }
    digest_written(size);
    computed = digest.finish();
    return build_done;
}

// Whether some sub-block is left to the local copy or to the peers rather than to HTTP.
bool lan_has_work(const std::vector<lan_wish>& wishes, std::vector<byte_range> http, std::uint64_t size) {
    if (!wishes.empty()) return true;
    const std::uint64_t subblocks = (size + subblock_size - 1) / subblock_size;
    std::sort(http.begin(), http.end(),
              [](const byte_range& a, const byte_range& b) { return a.first < b.first; });
    std::uint64_t covered = 0;
    std::uint64_t next_free = 0;  // first sub-block not yet counted
    for (const byte_range& range : http) {
        const std::uint64_t first = std::max(range.first / subblock_size, next_free);
        const std::uint64_t last = range.last / subblock_size;
        if (last >= first) covered += last - first + 1;
        next_free = std::max(next_free, last + 1);
    }
    return covered < subblocks;
}

// One request's ranges from the front of the sorted list: contiguous ranges merged, at most 20
// request ranges and 10 MiB. `taken` receives the ranges as they were listed.
std::vector<byte_range> take_batch(std::vector<byte_range>& pending, std::vector<byte_range>& taken) {
    std::vector<byte_range> requests;
    std::uint64_t total = 0;
    std::size_t next = 0;
    for (; next < pending.size(); ++next) {
        const byte_range& range = pending[next];
        if (next > 0 && total + range.length() > max_range_length) break;
        if (!requests.empty() && requests.back().last + 1 == range.first) {
            requests.back().last = range.last;
        } else {
            if (requests.size() == max_request_ranges) break;
            requests.push_back(range);
        }
        total += range.length();
        taken.push_back(range);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(next));
    return requests;
}

// The fetch of the adds: the LAN transfer (when started), the timer and the destination are
// closed on every way out, exceptions included.
class fetch_phase {
public:
    fetch_phase(build_destination& destination, transfertimer* timer, std::shared_ptr<lan_block_source> lan,
                std::int64_t file_id)
        : destination_(destination), timer_(timer), lan_(std::move(lan)), file_id_(file_id) {}
    ~fetch_phase() { end(); }

    bool lan_started() const { return lan_ != nullptr; }
    lan_block_source& lan() { return *lan_; }
    void stop_lan() {
        if (lan_) lan_->stop_file_transfer(file_id_);
        lan_.reset();
    }
    void end() {
        if (ended_) return;
        ended_ = true;
        stop_lan();
        if (timer_) timer_->finish();
        destination_.file.close();
    }

private:
    build_destination& destination_;
    transfertimer* timer_;
    std::shared_ptr<lan_block_source> lan_;
    std::int64_t file_id_;
    bool ended_ = false;
};

// Polls the LAN transfer until HTTP work comes back from it or nothing is left to wait for.
void poll_lan(fetch_phase& phase, std::int64_t file_id, std::vector<byte_range>& http, bool& waiting) {
    for (;;) {
        std::optional<std::vector<lan_chunk>> given_up;
        if (!phase.lan().request_chunk(file_id, given_up)) {
            phase.stop_lan();
            waiting = false;
            return;
        }
        if (given_up) {
            if (given_up->empty()) waiting = false;
            for (const lan_chunk& chunk : *given_up)
                if (chunk.length > 0)
                    http.push_back({chunk.subblock_number * std::uint64_t{subblock_size},
                                    chunk.subblock_number * std::uint64_t{subblock_size} + chunk.length - 1});
        }
        if (!http.empty() || !waiting) return;
        std::this_thread::sleep_for(lan_poll);
    }
}

void write_parts(build_destination& destination, const file_parts& parts) {
    std::lock_guard<std::mutex> lock(destination.mutex);
    // A part that cannot be written shows in the final MD5 check.
    for (const file_part& part : parts)
        if (!part.data.empty())
            write_at(destination.file, part.offset, part.data.data(),
                     static_cast<std::uint32_t>(part.data.size()));
}

// The new version ends where the remote file ends, also when the destination held a longer
// older version.
void cut_to_size(const std::string& path, std::uint64_t size) {
    boost::system::error_code error;
    if (boost::filesystem::file_size(path, error) != size && !error)
        boost::filesystem::resize_file(path, size, error);
}

}  // namespace

int build_file(const std::string& source, const std::string& destination, const std::string& md5,
               std::uint64_t size, const block_plan* plan, std::int64_t file_id, block_exchange_api* api,
               transfertimer* timer, bool do_not_start_timer) {
    if (!check_arguments(source, destination, md5, plan, api)) return build_invalid_arguments;

    build_destination out;
    if (!out.file.open(destination, win32file::access_read_write, win32file::share_none,
                       win32file::open_existing)) {
        log_line(tr("TL2_OPEN_BUILDFILE_ERROR", destination), loglevel::error);
        return build_open_failed;
    }
    const bool in_place = source == destination;
    win32file separate_source;
    if (!in_place && !separate_source.open(source, win32file::access_read, win32file::share_none,
                                           win32file::open_existing)) {
        out.file.close();
        log_line(tr("TL2_OPEN_SRC_BUILDFILE_ERROR", source), loglevel::error);
        return build_open_failed;
    }

    // Over a separate source the copies wait until the adds are in, so that one pass in file
    // order writes them and digests the whole new version. In place, a copy may read bytes that
    // an add overwrites: the copies go first there, and the digest takes a pass of its own.
    const std::optional<std::vector<copy_span>> spans =
        in_place ? std::nullopt : copies_in_file_order(*plan, size);
    std::shared_ptr<lan_block_source> lan = seam<lan_block_source>::get();
    if (lan && !lan->is_running()) lan.reset();
    std::vector<byte_range> http;
    std::vector<lan_wish> wishes;
    sort_adds(*plan, lan != nullptr, http, wishes);
    if (!spans) {
        const int copied =
            copy_in_plan_order(in_place ? out.file : separate_source, out.file, *plan, source, destination);
        if (copied != build_done) {
            if (!in_place) separate_source.close();
            out.file.close();
            return copied;
        }
    }
    // The user's file is not held while the adds travel.
    if (!in_place) separate_source.close();

    if (lan &&
        !(lan_has_work(wishes, http, size) && lan->start_file_transfer(file_id, wishes, size, out, timer))) {
        lan.reset();
        for (const lan_wish& wish : wishes) append_subblock_range(http, wish.subblock_number, size);
        wishes.clear();
    }
    if (timer && !do_not_start_timer) timer->start();

    bool fetched_by_http = false;
    {
        fetch_phase phase(out, timer, lan, file_id);
        bool waiting = phase.lan_started() && !wishes.empty();
        try {
            for (;;) {
                if (phase.lan_started() && waiting) poll_lan(phase, file_id, http, waiting);
                std::sort(http.begin(), http.end(),
                          [](const byte_range& a, const byte_range& b) { return a.first < b.first; });
                while (!http.empty()) {
                    std::vector<byte_range> taken;
                    const std::vector<byte_range> batch = take_batch(http, taken);
                    std::optional<file_parts> parts = api->get_file_parts(file_id, batch, timer);
                    if (!parts) {
                        phase.end();
                        if (spans) keep_copies_for_next_attempt(source, destination, *plan);
                        log_line(no_parts_line, loglevel::debug);
                        return build_no_parts;
                    }
                    write_parts(out, *parts);
                    if (phase.lan_started())
                        for (const byte_range& range : taken)
                            if (range.first % subblock_size == 0 && range.length() <= subblock_size)
                                phase.lan().take_chunk(
                                    file_id, {static_cast<std::uint32_t>(range.first / subblock_size),
                                              static_cast<std::uint32_t>(range.length())});
                    fetched_by_http = true;
                }
                if (!waiting) break;
            }
        } catch (tessalyexception& e) {
            phase.end();
            throw e.with_call_stack("blockshandler::build_file");
        }
    }
    cut_to_size(destination, size);

    if (!fetched_by_http) {
        bool accepted = false;
        try {
            accepted = api->fake_download(file_id);
        } catch (tessalyexception& e) {
            throw e.with_call_stack("blockshandler::build_file()");
        }
        if (!accepted) {
            if (spans) keep_copies_for_next_attempt(source, destination, *plan);
            log_line("[Blo] La reconstruction du fichier a echoue : Echec du download", loglevel::debug);
            return build_probe_refused;
        }
    }
    std::string computed;
    if (spans) {
        if (!separate_source.open(source, win32file::access_read, win32file::share_none,
                                  win32file::open_existing)) {
            log_line(tr("TL2_OPEN_SRC_BUILDFILE_ERROR", source), loglevel::error);
            return build_open_failed;
        }
        if (!out.file.open(destination, win32file::access_read_write, win32file::share_none,
                           win32file::open_existing)) {
            separate_source.close();
            log_line(tr("TL2_OPEN_BUILDFILE_ERROR", destination), loglevel::error);
            return build_open_failed;
        }
        const int copied =
            copy_and_digest(separate_source, out.file, *spans, size, source, destination, computed);
        separate_source.close();
        out.file.close();
        if (copied != build_done) return copied;
        // The digest covers the new version's bytes: a destination that could not be cut holds more.
        boost::system::error_code error;
        if (boost::filesystem::file_size(destination, error) != size || error) computed.clear();
    } else {
        computed = md5_of_file(destination);
    }
    if (computed != md5) {
        log_line(tr("TL2_DOWNLOAD_FILE_BUILD_MD5_ERROR", destination, md5, computed), loglevel::error);
        return build_md5_mismatch;
    }
    return build_done;
}

}  // namespace blockshandler
