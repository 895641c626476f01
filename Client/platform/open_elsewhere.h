#pragma once

// Whether an application has a file open. Windows tells by refusing an exclusive open of a file
// an application holds; Linux grants every open, so the open descriptors of this user's other
// processes (/proc/<pid>/fd) are looked at instead, by device and inode. Office programs keep
// the document open while it is edited (LibreOffice also holds a lock on it). Processes of other
// users are not seen.

#include <string>

namespace plat {

bool file_open_in_another_process(const std::string& path);

}  // namespace plat
