/*
 * Reads one folder level through Boost's error-code calls, so a failure comes back as text, and
 * entries read before it stay in the vector.
 */
#include "filesystem/folder_listing.h"

#include <boost/filesystem/operations.hpp>

namespace genericfilesystem {

bool list_folder(const std::string& folder, std::vector<std::string>& entries, std::string& error) {
    namespace bfs = boost::filesystem;
    boost::system::error_code ec;
    bfs::directory_iterator it(bfs::path(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path().string());
    if (ec) error = ec.message();
    return !ec;
}

}  // namespace genericfilesystem
