// Questions about paths and the folder listing.

#include "filesystem/genericfilesystem.h"

#include "filesystem/fs_log.h"
#include "platform/entry_status.h"
#include "platform/hidden_attribute.h"

#include <QFileInfo>
#include <QString>

#include <boost/filesystem/operations.hpp>

namespace genericfilesystem {

namespace bfs = boost::filesystem;
using detail::log_path_access_error;

namespace {

// The error byte is optional: null means the caller doesn't want it. Queries below that take one
// first set it to 0 and raise it to 1 when they can't answer, so a caller can tell a plain false
// or 0 from a failure. What counts as failure differs: a missing path raises it in exists and
// is_directory, but not in is_regular_file.
void clear_flag(std::uint8_t* error) {
    if (error) *error = 0;
}

void raise_flag(std::uint8_t* error) {
    if (error) *error = 1;
}

const char* const missing_path_reason = "Error, path does not exist";

// An empty text becomes "/", and one that already ends in a slash is left as it is.
std::string with_trailing_slash(std::string text) {
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text;
}

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether finding the name in its folder proves that an entry of exactly that spelling is there,
// without listing the folder (whose size grows with the folder): the name is plain ASCII, so no
// other spelling of it normalises alike, and changing one letter's case does not find the same
// entry, so the folder tells letter case apart. A folder that ignores case (or two names of one
// file) leaves the answer to the listing.
bool lookup_finds_only_this_spelling(const std::string& parent, const std::string& name) {
    if (name == "." || name == "..") return false;
    std::size_t letter = std::string::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) return false;
        if (letter == std::string::npos && is_ascii_letter(c)) letter = i;
    }
    if (letter == std::string::npos) return false;
    std::string other_case = name;
    // ASCII upper and lower case differ only in bit 0x20, so 'a' (0x61) becomes 'A' (0x41) and
    // back. Only the first letter is switched: "1read.txt" is tried as "1Read.txt".
    other_case[letter] = static_cast<char>(other_case[letter] ^ 0x20);
    bool link = false;
    const plat::entry_status named = plat::read_entry_status_unfollowed(parent + "/" + name, link);
    // Without a readable entry under the given name there is nothing to compare, so the listing
    // has to decide.
    if (named.kind == plat::entry_kind::missing || named.kind == plat::entry_kind::unreadable) return false;
    const plat::entry_status other = plat::read_entry_status_unfollowed(parent + "/" + other_case, link);
    if (other.kind == plat::entry_kind::missing) return true;
    // The other spelling may or may not be there, which proves nothing about how the folder treats
    // case.
    if (other.kind == plat::entry_kind::unreadable) return false;
    // Both spellings were found. A different device or inode means two separate entries, so case
    // matters here; the same pair means one file reached by both names.
    return other.device != named.device || other.inode != named.inode;
}

}  // namespace

bool exists(const path& p, std::uint8_t* error) {
    clear_flag(error);
    boost::system::error_code ec;
    // This status follows symbolic links, so a link whose target is gone counts as not existing.
    const bfs::file_status st = bfs::status(p, ec);
    if (ec || st.type() == bfs::file_not_found || st.type() == bfs::status_error) {
        raise_flag(error);
        return false;
    }
    return true;
}

bool exists_utf8(const std::string& p, std::uint8_t* error) { return genericfilesystem::exists(path(p), error); }

bool is_directory(const path& p, std::uint8_t* error) {
    clear_flag(error);
    boost::system::error_code ec;
    const bfs::file_status st = bfs::status(p, ec);
    // Tested before ec, because boost can fill ec for a missing path too; in the other order a
    // missing folder would be logged as an access error.
    if (st.type() == bfs::file_not_found) {
        // Asked before a folder is made, or while one comes down from the platform: no fault.
        detail::log_line(detail::tr("TL2_PATH_ACCESS_ERROR", p.string(), missing_path_reason), loglevel::debug);
        raise_flag(error);
        return false;
    }
    if (ec || st.type() == bfs::status_error) {
        log_path_access_error(p.string(), ec.message());
        raise_flag(error);
        return false;
    }
    // Something that exists but is no folder gives false with the error byte still 0.
    return st.type() == bfs::directory_file;
}

bool is_directory_utf8(const std::string& p, std::uint8_t* error) {
    return genericfilesystem::is_directory(path(p), error);
}

bool is_regular_file(const path& p, std::uint8_t* error) {
    clear_flag(error);
    boost::system::error_code ec;
    const bfs::file_status st = bfs::status(p, ec);
    // A missing path is an ordinary "no" here: nothing is logged and the error byte stays 0,
    // unlike in is_directory.
    if (st.type() == bfs::file_not_found) return false;
    if (ec || st.type() == bfs::status_error) {
        log_path_access_error(p.string(), ec.message());
        raise_flag(error);
        return false;
    }
    return st.type() == bfs::regular_file;
}

bool is_regular_file_utf8(const std::string& p, std::uint8_t* error) {
    return genericfilesystem::is_regular_file(path(p), error);
}

bool is_file_utf8(const std::string& p, std::uint8_t* error) {
    clear_flag(error);
    return QFileInfo(QString::fromStdString(p)).isFile();
}

// True for a folder without entries or a file of zero bytes. A path that can't be examined gives
// false with the error byte at 1, so false alone doesn't prove there is content.
bool is_empty(const path& p, std::uint8_t* error) {
    clear_flag(error);
    boost::system::error_code ec;
    const bool empty = bfs::is_empty(p, ec);
    if (ec) {
        log_path_access_error(p.string(), ec.message());
        raise_flag(error);
        return false;
    }
    return empty;
}

bool is_empty_utf8(const std::string& p, std::uint8_t* error) { return genericfilesystem::is_empty(path(p), error); }

std::uint64_t file_size(const path& p, std::uint8_t* error) {
    clear_flag(error);
    boost::system::error_code ec;
    const auto size = bfs::file_size(p, ec);
    if (ec) {
        log_path_access_error(p.string(), ec.message());
        raise_flag(error);
        return 0;
    }
    return size;
}

std::uint64_t file_size_utf8(const std::string& p, std::uint8_t* error) {
    return genericfilesystem::file_size(path(p), error);
}

// Adds up the regular files at every depth. The total is all or nothing: one failure on the way
// discards the sum and gives 0 with the error byte at 1, while an empty folder gives 0 with the
// byte at 0.
std::uint64_t folder_size(const path& p, std::uint8_t* error) {
    clear_flag(error);
    boost::system::error_code ec;
    std::uint64_t total = 0;
    bfs::recursive_directory_iterator it(p, ec), end;
    // The same ec carries a failure to open the folder, to step on, or to read an entry, so the
    // loop must test it before it touches the iterator.
    for (; !ec && it != end; it.increment(ec)) {
        // The entry's own status, not its target's: symbolic links are passed over, so a file
        // linked from inside the tree isn't counted through the link.
        const bfs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (st.type() != bfs::regular_file) continue;
        const auto size = bfs::file_size(it->path(), ec);
        if (ec) break;
        total += size;
    }
    if (ec) {
        raise_flag(error);
        return 0;
    }
    return total;
}

std::uint64_t folder_size_utf8(const std::string& p, std::uint8_t* error) {
    return genericfilesystem::folder_size(path(p), error);
}

boost::posix_time::ptime last_write_time(const path& p) {
    boost::system::error_code ec;
    const std::time_t t = bfs::last_write_time(p, ec);
    if (ec) {
        log_path_access_error(p.string(), ec.message());
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    }
    // Seconds are counted from the 1970 epoch, so the result is in UTC: 86400 gives 1970-01-02
    // 00:00:00. Failure has no error byte here; callers must check for not_a_date_time.
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
           boost::posix_time::seconds(static_cast<long>(t));
}

boost::posix_time::ptime last_write_time_utf8(const std::string& p) {
    return genericfilesystem::last_write_time(path(p));
}

// The dot is part of the result and only the last one counts: "a.tar.gz" gives ".gz", ".profile"
// gives ".profile", and a name without a dot gives an empty string.
std::string extension(const path& p) {
    const std::string name = p.filename().string();
    if (name == "." || name == "..") return std::string();
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string extension_utf8(const std::string& p) { return genericfilesystem::extension(path(p)); }

std::string file_name(const path& p) { return p.filename().string(); }

// Most paths end in a name after a plain "/": that name, without building a path. Trailing
// separators, and a leading "//" (a root name), keep the library's own reading.
std::string file_name_utf8(const std::string& p) {
    if (!p.empty() && p.back() != '/' && p.compare(0, 2, "//") != 0) {
        const auto slash = p.rfind('/');
        return slash == std::string::npos ? p : p.substr(slash + 1);
    }
    return genericfilesystem::file_name(path(p));
}

path parent_path(const path& p) { return p.parent_path(); }

std::string parent_path_utf8(const std::string& p) { return path(p).parent_path().string(); }

std::string generic_path_utf8(const std::string& p) { return genericfilesystem::generic_path(path(p)); }

std::string native_path_utf8(const std::string& p) { return genericfilesystem::native_path(path(p)); }

// The root is an element of its own: "/a/b" gives "/", "a" and "b".
std::vector<std::string> split_path(const path& p) {
    std::vector<std::string> parts;
    for (const auto& element : p) parts.push_back(element.string());
    return parts;
}

// Drops as many leading elements from full as base has, without comparing them, so base must
// really be the start of full. For "/a/b" and "/a/b/c/d", skip is 3 ("/", "a", "b") and the result
// is "c/d". Equal paths give an empty string.
std::string relative_path_utf8(const std::string& base, const std::string& full) {
    std::size_t skip = 0;
    for (const auto& element : path(base)) {
        if (element != ".") ++skip;
    }
    std::string result;
    std::size_t index = 0;
    for (const auto& element : path(full)) {
        if (index++ < skip) continue;
        if (element == ".") continue;
        if (!result.empty()) result.push_back('/');
        result += element.string();
    }
    return result;
}

// The closing slashes make the prefix test respect whole names: "/a/bc/" doesn't start with
// "/a/b/", though "/a/bc" does start with "/a/b". Equal paths are answered by when_equal alone.
bool is_sub_path(const std::string& folder, const std::string& p, bool when_equal) {
    const std::string f = with_trailing_slash(generic_path_utf8(folder));
    const std::string x = with_trailing_slash(generic_path_utf8(p));
    if (f == x) return when_equal;
    return x.compare(0, f.size(), f) == 0;
}

bool is_rozur_root(const std::string& p) {
    if (!p.empty() && p.find_first_not_of('/') == std::string::npos) return true;
    // A drive written "C:" or "C:/" in a text that came from Windows.
    if (p.size() == 2 || p.size() == 3) {
        return p[1] == ':' && (p.size() == 2 || p[2] == '/' || p[2] == '\\');
    }
    return false;
}

// Climbs from p through its parents and stops at the first hidden one, so an entry inside a hidden
// folder counts as hidden too. An attribute that can't be read counts as not hidden and the climb
// goes on. With an empty root it climbs to the top of the path.
bool is_hidden(const std::string& p, const std::string& root) {
    std::string current = p;
    while (!current.empty()) {
        bool hidden = false;
        if (plat::read_hidden_attribute(current, hidden) && hidden && !is_rozur_root(current)) {
            return true;
        }
        if (current == root) return false;
        const std::string parent = parent_path_utf8(current);
        // A path that is its own parent would keep the loop going forever.
        if (parent == current) return false;
        // when_equal is false, so the climb ends before root itself is examined: for "/r/a/b"
        // under "/r", only "/r/a/b" and "/r/a" are tested. The mark on root matters only when p is
        // root.
        if (!root.empty() && !is_sub_path(root, parent, false)) return false;
        current = parent;
    }
    return false;
}

// Checks the spelling of the last name only, not of the folders above it. Where case is ignored,
// "/d/readme" is found for an entry "README", but the listing holds no "readme", so the answer is
// false with the error byte at 0.
bool exists_exact_case_path(const path& p, std::uint8_t* error) {
    if (!exists(p, error)) {
        raise_flag(error);
        return false;
    }
    const std::string parent = p.parent_path().string();
    const std::string name = p.filename().string();
    // A bare name such as "a.txt" has no parent part to look in, so it is reported as an error.
    if (parent.empty() || name.empty()) {
        raise_flag(error);
        return false;
    }
    if (lookup_finds_only_this_spelling(parent, name)) return true;
    std::vector<std::string> entries;
    list_directory(parent, entries, false);
    for (const auto& entry : entries) {
        if (path(entry).filename().string() == name) return true;
    }
    return false;
}

bool exists_exact_case(const std::string& p, std::uint8_t* error) {
    return genericfilesystem::exists_exact_case_path(path(p), error);
}

// Appends to out without clearing it, which lets the recursion share one list; a folder comes
// before its contents. A folder that can't be opened, or fails midway, ends its part quietly with
// the entries gathered so far.
void list_directory(const std::string& folder, std::vector<std::string>& out, bool recursive) {
    boost::system::error_code ec;
    bfs::directory_iterator it(path(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string entry = native_path(it->path());
        out.push_back(entry);
        if (!recursive) continue;
        // Symbolic links to folders are listed but not entered: a link to a parent would
        // never end.
        boost::system::error_code link_ec;
        if (bfs::is_symlink(it->symlink_status(link_ec))) continue;
        // This check follows links, so the link test above has to come first.
        if (is_directory_utf8(entry)) list_directory(entry, out, true);
    }
}

}  // namespace genericfilesystem
