/*
 * Judges a path by its last element, its extension and, where needed, the disk, to tell what is
 * kept out of synchronisation. The name rule, is_ignored_name, drops office lock files at once,
 * while the path rule ends in is_ignored_path_given_hidden and lets the hidden mark decide first.
 * Both then share never_synced, and the _local, _remote and _both forms just fix the side flags.
 * No result is kept between calls, so their order does not matter.
 */
#include "filesystem/name_filters.h"

#include "core/text_utils.h"
#include "filesystem/fs_log.h"
#include "filesystem/genericfilesystem.h"
#include "platform/drive_type.h"

#include <QFileInfo>
#include <QString>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <array>

namespace {

using boost::algorithm::ends_with;
using boost::algorithm::starts_with;

const std::array<const char*, 3> never_synced_names = {"desktop.ini", "Thumbs.db", ".DS_Store"};
const std::array<const char*, 2> never_synced_endings = {".kvd_cache", ".idlk"};
// Looked at by the path rule alone: a visible "plan~.dwg" is ignored as a path but not as a name.
const char* const path_rule_ending = "~.dwg";
// is_office_lock_file reads these by index, so a further prefix needs a further test there.
const std::array<const char*, 2> lock_prefixes = {"~$", ".~lock."};
const std::array<const char*, 4> lock_extensions = {".laccdb", ".ldb", ".dwl", ".dwl2"};
// A lock mark counts only with one of these extensions. The entries of lock_extensions are
// repeated here because is_office_lock_file tests both lists; one added there alone would not be
// recognised.
const std::array<const char*, 26> lock_document_extensions = {
    ".doc",   ".docm",  ".docx",  ".docx#", ".xlsx#", ".pptx#", ".ods#",  ".odt#",  ".fodt#",
    ".fods#", ".odg#",  ".fodg#", ".odf#",  ".odp#",  ".fodp#", ".uos#",  ".uot#",  ".uop#",
    ".xlsb",  ".xlsm",  ".xlsx",  ".laccdb", ".ldb", ".pptx",  ".dwl",   ".dwl2"};

template <std::size_t N>
bool is_one_of(const std::string& text, const std::array<const char*, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](const char* item) { return text == item; });
}

template <std::size_t N>
bool ends_with_one_of(const std::string& text, const std::array<const char*, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](const char* item) { return ends_with(text, item); });
}

std::string lower_extension(const std::string& path) { return to_lower(genericfilesystem::extension_utf8(path)); }

// The names of both sides' rule, the marker endings and what the platform cannot hold.
bool never_synced(const std::string& name) {
    return is_one_of(name, never_synced_names) || ends_with_one_of(name, never_synced_endings) ||
           name.find('\\') != std::string::npos;
}

bool ends_with_carriage_return(const std::string& name) { return !name.empty() && name.back() == '\r'; }

}  // namespace

bool is_ignored_name(const std::string& path, bool local_side, bool remote_side) {
    // Both flags set behaves like the local side, and with neither set the name is still checked,
    // unlike in the path rule.
    if (!local_side && remote_side) return false;
    if (is_office_lock_file(path)) return true;
    const std::string name = genericfilesystem::file_name_utf8(path);
    return never_synced(name) || ends_with_carriage_return(name);
}

bool is_ignored_path(const std::string& path, const std::string& root, bool ignore_hidden_lock_files,
                     bool local_side, bool remote_side) {
    if (!local_side && !remote_side) return false;
    return is_ignored_path_given_hidden(path, genericfilesystem::is_hidden(path, root), ignore_hidden_lock_files,
                                        local_side, remote_side);
}

bool is_ignored_path_given_hidden(const std::string& path, bool hidden, bool ignore_hidden_lock_files,
                                  bool local_side, bool remote_side) {
    if (!local_side && !remote_side) return false;
    if (hidden) {
        // The answer for a hidden entry is final here: with the local side on and
        // ignore_hidden_lock_files false, a hidden "~$a.docx" passes and a hidden "a.docx" is
        // ignored. The remote side alone ignores both.
        if (local_side && !ignore_hidden_lock_files) return !is_office_lock_file(path);
        return true;
    }
    // Visible lock files get this far and are not dropped as such: "~$a.docx" passes here, while
    // is_ignored_name_local refuses it.
    const std::string name = genericfilesystem::file_name_utf8(path);
    if (never_synced(name) || ends_with(name, path_rule_ending)) return true;
    return local_side && ends_with_carriage_return(name);
}

bool is_ignored_name_local(const std::string& path) { return is_ignored_name(path, true, false); }
bool is_ignored_name_remote(const std::string& path) { return is_ignored_name(path, false, true); }
bool is_ignored_name_both(const std::string& path) { return is_ignored_name(path, true, true); }

bool is_ignored_path_local(const std::string& path, const std::string& root, bool ignore_hidden_lock_files) {
    return is_ignored_path(path, root, ignore_hidden_lock_files, true, false);
}

bool is_ignored_path_local_self(const std::string& path, bool ignore_hidden_lock_files) {
    return is_ignored_path_local(path, path, ignore_hidden_lock_files);
}

// With the local side off a hidden path is ignored whatever the lock file flag says, so the first
// true passed here changes nothing.
bool is_ignored_path_remote(const std::string& path) { return is_ignored_path(path, path, true, false, true); }

bool is_ignored_path_both(const std::string& path, const std::string& root, bool ignore_hidden_lock_files) {
    return is_ignored_path(path, root, ignore_hidden_lock_files, true, true);
}

bool is_office_lock_file(const std::string& path) {
    const std::string name = genericfilesystem::file_name_utf8(path);
    const std::string extension = lower_extension(path);
    // Both halves must hold: "~$a.DOCX" counts, since the extension is lower-cased; "~$a.txt" has
    // the mark but no listed extension; plain "a.docx" has no mark. "a.ldb" needs no prefix.
    const bool candidate = starts_with(name, lock_prefixes[0]) || starts_with(name, lock_prefixes[1]) ||
                           is_one_of(extension, lock_extensions);
    return candidate && is_one_of(extension, lock_document_extensions);
}

bool is_temporary_save_file(const std::string& path) {
    if (QFileInfo(QString::fromStdString(path)).isDir()) return false;
    const std::string name = genericfilesystem::file_name_utf8(path);
    if (starts_with(name, "~") && lower_extension(path) == ".tmp") return true;
    // Built once, on the first call that gets here. "1A2B3C4D" matches; "1a2b3c4d" and
    // "1A2B3C4D.doc" do not.
    static const boost::regex eight_hex_digits("^[A-F0-9]{8}$");
    return boost::regex_match(name, eight_hex_digits);
}

bool is_network_folder(const std::string& path) {
    using genericfilesystem::detail::log_line;
    if (starts_with(path, "\\\\") || starts_with(path, "//")) {
        log_line("[SF] L'utilisateur tente de synchroniser un dossier reseau", loglevel::debug);
        return true;
    }
    if (plat::drive_type(path) == plat::drive_kind::remote) {
        log_line("[SF] L'utilisateur tente de synchroniser un lecteur reseau", loglevel::debug);
        return true;
    }
    return false;
}
