#include "engine/synced_content.h"

#include "filesystem/write_times.h"
#include "platform/entry_status.h"
#include "transfers/file_digests.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Taken when the program loads.
const std::int64_t process_start_ns = now_ns();

bool matches_record(const FileInfo& node, const plat::entry_status& status) {
    if (status.size != node.size || status.modified_ns >= process_start_ns) return false;
    datetimevalue recorded = node.modification;
    const boost::posix_time::ptime time = recorded.to_ptime();
    if (time.is_not_a_date_time()) return false;
    // A record with its part of the second is held to it, as the start-up comparison holds it: a
    // rewrite of the same length within that second differs only there.
    if (time.time_of_day().fractional_seconds() != 0)
        return time == genericfilesystem::time_from_epoch_ns(status.modified_ns);
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (time - epoch).total_seconds() == status.modified;
}

}  // namespace

bool holds_synced_content(const FileInfo& node, const std::string& path) {
    if (node.hash.empty()) return false;
    if (const auto known = remembered_digests(path)) return known->md5 == node.hash;
    const plat::entry_status status = plat::read_entry_status(path);
    if (status.kind != plat::entry_kind::regular) return false;
    if (matches_record(node, status)) return true;
    return digests_of_file(path, false).md5 == node.hash;
}
