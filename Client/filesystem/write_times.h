#pragma once

// Last write times with the part of the second the file system keeps (down to the microsecond,
// the time type's resolution), as the local tree records them for a file the client wrote or
// read and as the disk scan reads them.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <string>

namespace genericfilesystem {

boost::posix_time::ptime time_from_epoch_ns(std::int64_t nanoseconds);
// not-a-date-time when the entry is missing or unreadable.
boost::posix_time::ptime precise_write_time_utf8(const std::string& path);

}  // namespace genericfilesystem
