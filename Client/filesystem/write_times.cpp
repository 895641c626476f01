#include "filesystem/write_times.h"

#include "platform/entry_status.h"

namespace genericfilesystem {

boost::posix_time::ptime time_from_epoch_ns(std::int64_t nanoseconds) {
    const std::int64_t seconds = nanoseconds / 1'000'000'000;
    const std::int64_t micro = (nanoseconds % 1'000'000'000) / 1000;
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
           boost::posix_time::seconds(static_cast<long>(seconds)) + boost::posix_time::microseconds(micro);
}

boost::posix_time::ptime precise_write_time_utf8(const std::string& path) {
    const plat::entry_status status = plat::read_entry_status(path);
    if (status.kind == plat::entry_kind::missing || status.kind == plat::entry_kind::unreadable)
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return time_from_epoch_ns(status.modified_ns);
}

}  // namespace genericfilesystem
