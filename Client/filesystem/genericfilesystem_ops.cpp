// The changing operations: create, copy, move, delete, empty a folder.

#include "filesystem/genericfilesystem.h"

#include "api/model/tessalyexception.h"
#include "core/byte_strings.h"
#include "core/random_data.h"
#include "core/system_helpers.h"
#include "filesystem/fs_log.h"
#include "filesystem/ntfs_rights.h"
#include "platform/fs_ops.h"
#include "platform/system_info.h"

#include <QDirIterator>
#include <QString>

#include <boost/filesystem/operations.hpp>

#include <exception>

namespace genericfilesystem {

namespace bfs = boost::filesystem;
using detail::log_line;
using detail::tr;

namespace {

using plat::error_code::access_denied;
using plat::error_code::filename_too_long;
using plat::error_code::path_not_found;
using plat::error_code::sharing_violation;

// Letters and digits only, so a random name never contains a separator and never ends with a dot
// or a blank.
const std::string temporary_name_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

// Sets all three flags of the base guard. The operations below hold it as a local variable, so it
// covers the whole operation and ends on every way out, an exception included.
struct full_rights_guard : kestro::ntfs::rights_guard {
    explicit full_rights_guard(const std::string& folder)
        : kestro::ntfs::rights_guard(folder, true, true, true) {}
};

std::string last_message() { return plat::last_error_message().toStdString(); }

std::string flag(bool value) { return value ? "1" : "0"; }

// Only move_with_report uses this result, to choose its failure code; the other callers just want
// the text and the repair.
enum class report_outcome { rights_unreadable, rights_missing, rights_complete };

// Appends the rights found on `read_on` (shown as `shown`) to a log text; repairs `repair_on`
// when one of them is missing and repairing is allowed.
report_outcome append_access_report(std::string& text, const std::string& read_on,
                                    const std::string& shown, const std::string& repair_on,
                                    bool repair_allowed) {
    // Stays rights_unreadable when get_rights throws. An exception from the later repair leaves
    // rights_missing in place, because the outcome is set before the repair starts.
    report_outcome outcome = report_outcome::rights_unreadable;
    try {
        bool w = true, m = true, d = true;
        kestro::ntfs::get_rights(read_on, w, m, d);
        // With write and delete present but the middle right missing, "/a/b" adds "/a/b ---
        // W1M0D1" and the outcome is rights_missing. The text shows the rights as found, before
        // any repair.
        text += shown + " --- W" + flag(w) + "M" + flag(m) + "D" + flag(d);
        const bool complete = w && m && d;
        outcome = complete ? report_outcome::rights_complete : report_outcome::rights_missing;
        if (!complete && repair_allowed) kestro::ntfs::repair_rights(repair_on);
    } catch (...) {
        text += " Erreur en checkant les droits";
    }
    return outcome;
}

std::string parent_of(const std::string& p) { return parent_path_utf8(p); }

// Something is at p, a dangling symbolic link included.
bool entry_exists(const std::string& p) {
    // symlink_status looks at the link itself, not at its target, which is why a dangling link
    // counts. A status that cannot be read counts as nothing there.
    boost::system::error_code ec;
    const bfs::file_status st = bfs::symlink_status(path(p), ec);
    return st.type() != bfs::file_not_found && st.type() != bfs::status_error;
}

bool ends_with(const std::string& text, char c) { return !text.empty() && text.back() == c; }

std::string without_one_trailing_separator(std::string p) {
    // The size test keeps the root "/" whole. One separator goes at most: "/a/b/" gives "/a/b".
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string fresh_temporary_path() {
    return get_temp_folder() + random_string(13, 13, &temporary_name_alphabet);
}

bool forced_delete(const std::string& s) {
    // The walk is finished before the first delete, so the iterator never runs over a tree that is
    // changing. Hidden entries and symbolic links are not listed; they are left to the final
    // delete of s itself.
    QDirIterator it(QString::fromStdString(s),
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    std::vector<std::string> entries;
    while (it.hasNext()) entries.push_back(it.next().toStdString());
    // Single results are ignored, since the last call on s decides. Passing false for the recycle
    // bin also means that these calls cannot come back into forced_delete.
    for (const auto& entry : entries) delete_fle_or_folder_utf8(entry, false, false);
    return delete_fle_or_folder_utf8(s, false, false);
}

}  // namespace

bool create_directory(const path& p) {
    const std::string text = p.string();
    // Only the last character of the whole text is tested, before anything on disk is touched:
    // "/a/b." is refused here, while "/a./b" goes on.
    if (ends_with(text, '.')) {
        log_line("[DBG] Le dossier ne peut etre cree en local car il termine par un caractere non autorise (.)",
                 loglevel::debug);
        return false;
    }
    if (ends_with(text, ' ')) {
        log_line("[DBG] Le dossier ne peut etre cree en local car il termine par un caractere non autorise (espace)",
                 loglevel::debug);
        return false;
    }
    try {
        const std::string parent = parent_of(text);
        full_rights_guard guard(parent);
        const std::uint32_t code = plat::create_directories(text);
        if (code == access_denied) {
            std::string report = "create_directory() - Code " + std::to_string(code) + " : ";
            if (kestro::ntfs::rights_management_on()) {
                // The repair can only help a later call, as the creation is not tried again here.
                append_access_report(report, parent, parent, parent, true);
            }
            log_line(tr("TL2_CREATE_DIRECTORY_ERROR", text, report), loglevel::error);
        } else if (code != 0) {
            log_line("[Mis] Erreur lors de la creation du repertoire create_directory() - Code : " +
                         std::to_string(code) + " - Message : " + last_message(),
                     loglevel::error);
        }
        // The state on disk decides, not the code: a folder that was there already, or that
        // another process has just made, is a success even after a logged error. The qualified
        // name matters, see create_directory_utf8.
        return genericfilesystem::is_directory(p);
    } catch (const std::exception& e) {
        log_line(tr("TL2_CREATE_DIRECTORY_ERROR", text, e.what()), loglevel::error);
    } catch (...) {
        log_line(tr("TL2_CREATE_DIRECTORY_ERROR", text, "unknown exception"), loglevel::error);
    }
    return false;
}

// The qualified name turns off argument-dependent lookup. With a Boost path as argument, a plain
// call would also find boost::filesystem::create_directory and be ambiguous.
bool create_directory_utf8(const std::string& p) { return genericfilesystem::create_directory(path(p)); }

bool copy(const path& from, const path& to) {
    // An exception ends as false without a log line, whereas a failure code from the copy leaves a
    // debug line.
    try {
        const std::string source = from.string();
        const std::string destination = to.string();
        full_rights_guard source_guard(parent_of(source));
        full_rights_guard destination_guard(parent_of(destination));
        const std::uint32_t code = plat::copy_file(source, destination);
        if (code == 0) return true;
        std::string text = "genericfilesystem::copy() - Code " + std::to_string(code) + ": " + last_message();
        if (code == access_denied && kestro::ntfs::rights_management_on()) {
            append_access_report(text, destination, parent_of(destination), destination, true);
        }
        log_line("[Mis] Erreur lors de la copie du fichier :" + text, loglevel::debug);
    } catch (...) {
    }
    return false;
}

bool copy_utf8(const std::string& from, const std::string& to) {
    return genericfilesystem::copy(path(from), path(to));
}

namespace {

// The move with its guards, failure code and report; `replace` lets an existing destination
// file be replaced, otherwise anything at the destination makes the move fail.
bool move_with_report(const path& from, const path& to, std::int32_t& failure_code, bool replace) {
    // There is no try block here, unlike in create, copy and delete: an exception raised on the
    // way reaches the caller of move.
    const std::string source = native_path(from);
    const std::string destination = native_path(to);
    // A move takes an entry out of one folder and puts it into another, so both parents are
    // guarded.
    full_rights_guard source_guard(parent_of(source));
    full_rights_guard destination_guard(parent_of(destination));
    failure_code = move_ok;
    const std::uint32_t result = replace ? plat::move_entry(source, destination)
                                         : plat::move_entry_no_replace(source, destination);
    if (result == 0) return true;

    // Starts with the general code; the tests below replace it when the system's error number
    // tells more.
    failure_code = move_failed;
    std::uint32_t number = 0;
    std::string system_text;
    last_error_text(number, system_text);
    std::string text = " MoveFileExW() - Code " + std::to_string(number) + ": " + system_text;
    if (number == access_denied) {
        const std::string parent = parent_of(destination);
        // Complete rights mean that the refusal has another cause, hence move_access_denied.
        // Missing rights get their own code, and unreadable ones keep move_failed. The rights are
        // read on the destination's parent, while the repair goes to the destination.
        switch (append_access_report(text, parent, parent, destination,
                                     kestro::ntfs::rights_management_on())) {
        case report_outcome::rights_complete: failure_code = move_access_denied; break;
        case report_outcome::rights_missing: failure_code = move_access_denied_missing_rights; break;
        case report_outcome::rights_unreadable: break;
        }
    }
    // Too long for the system: the classic limit where long paths are off (the system then
    // answers "path not found"), or a name or path beyond what the file system takes.
    const int length = utf16_length(destination);
    // With long paths off, "path not found" and a destination of 260 UTF-16 units count as too
    // long; with 259 units the code stays move_failed, since the path itself may really be
    // missing.
    if ((number == path_not_found && length > 259 && !long_path_support_enabled()) ||
        number == filename_too_long) {
        text += " Le chemin d'acces de destination est trop long : (" + std::to_string(length) + ")";
        failure_code = move_destination_too_long;
    }
    log_line(tr("TL2_MOVE_FILE_ERROR", source, destination, text), loglevel::error);
    // This is also how a caller learns that the move touched a root held by folder_lock_registry.
    if (number == sharing_violation) failure_code = move_sharing_violation;
    return false;
}

// The n-th conflict name of "to": "<stem> <suffix><ext>", then "<stem> <suffix> (n)<ext>".
std::string conflict_name(const std::string& to, const std::string& suffix, int n) {
    const path destination(to);
    const std::string parent = destination.parent_path().string();
    const std::string name = destination.filename().string();
    // Only the last dot separates the extension. For "/d/a.tar.gz" and suffix "X", n = 1 gives
    // "/d/a.tar X.gz" and n = 3 gives "/d/a.tar X (3).gz"; "/d/README" becomes "/d/README X".
    const auto dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return (parent.empty() ? std::string() : parent + "/") + stem + " " + suffix +
           (n >= 2 ? " (" + std::to_string(n) + ")" : std::string()) + ext;
}

}  // namespace

bool move(const path& from, const path& to, std::int32_t& failure_code) {
    return move_with_report(from, to, failure_code, true);
}

bool move_utf8(const std::string& from, const std::string& to, std::int32_t& failure_code) {
    return genericfilesystem::move(path(from), path(to), failure_code);
}

bool move_no_replace(const std::string& from, const std::string& to, std::int32_t& failure_code) {
    return move_with_report(path(from), path(to), failure_code, false);
}

int free_conflict_names(const std::string& to, const std::string& suffix, int highest_number) {
    int free = 0;
    // Only a snapshot, as no name is reserved; move_with_rename checks each name again. A
    // highest_number of 0 gives 0.
    for (int n = 1; n <= highest_number; ++n)
        if (!entry_exists(conflict_name(to, suffix, n))) ++free;
    return free;
}

bool move_with_rename(const std::string& from, const std::string& to, const std::string& suffix,
                      int highest_number, bool always_rename, std::uint8_t& new_name, std::string* taken) {
    // Called for each destination just before its own move. A conflict name is longer than "to",
    // so it can be refused although "to" itself fits.
    const auto refuse_if_too_long = [](const std::string& destination) {
        if (is_path_too_long(native_path_utf8(destination))) {
            throw tessalyexception(8, "tessalyexception::PathTooLong",
                                   "genericfilesystem::move_with_rename()");
        }
    };
    if (!always_rename) {
        refuse_if_too_long(to);
        std::int32_t code = 0;
        // This is the replacing move, so an existing file at "to" is overwritten. The conflict
        // names come into play when this move fails, whatever the reason, or when always_rename is
        // set.
        if (move_utf8(from, to, code)) {
            new_name = 0;
            if (taken) *taken = to;
            return true;
        }
    }
    for (int n = 1; n <= highest_number; ++n) {
        const std::string candidate = conflict_name(to, suffix, n);
        refuse_if_too_long(candidate);
        // Skipping a name known to be taken saves a move that would fail and log an error. With "a
        // X.txt" taken, the file goes to "a X (2).txt".
        if (entry_exists(candidate)) continue;
        // Never over a file that took the name since the check: it goes on to the next one.
        std::int32_t code = 0;
        if (move_with_report(path(from), path(candidate), code, false)) {
            new_name = 1;
            if (taken) *taken = candidate;
            return true;
        }
    }
    // new_name and taken are left as the caller had them, so they mean something only after true.
    return false;
}

bool delete_fle_or_folder(const path& p, bool to_recycle_bin, bool force) {
    const std::string text = p.string();
    try {
        // The separator has to go: with "/a/link/" the system would follow the link, and
        // entry_exists would answer for its target instead of the link.
        const std::string s = without_one_trailing_separator(native_path(p));
        full_rights_guard parent_guard(parent_of(s));
        // Both the parent and the entry are guarded, because removing a folder changes the
        // parent's list of entries as well as the folder's own content.
        full_rights_guard own_guard(text);
        if (genericfilesystem::is_directory(p) && kestro::ntfs::rights_management_on()) {
            kestro::ntfs::clean_rights(text);
        }
        const auto shell_delete = [&]() {
            return to_recycle_bin ? plat::move_to_trash(s) : plat::remove_all(s);
        };
        // This first code is kept for the test further down; the result of the second attempt is
        // dropped, and only entry_exists judges it.
        const std::uint32_t result = shell_delete();
        if (entry_exists(s)) {
            // The second attempt of the shell operation, with the other conversion of the
            // path; both conversions give the same text here.
            shell_delete();
            if (entry_exists(s)) {
                log_line("[DBG] fina=\"" + s + "\" Impossible de supprime le fichier/dossier.", loglevel::error);
                return false;
            }
        }
        // Nothing is left at s from here on. A nonzero result comes from the first attempt, and
        // the calls below must then return 0 or end in forced_delete to give true.
        if (result == 0) return true;
        if (to_recycle_bin) {
            const std::uint32_t again = plat::move_to_trash(s);
            if (again == 0) return true;
            log_line("[DBG] Une erreur a eu lieu lors de la mise en corbeille du fichier/dossier avec fonction Qt " +
                         s + " : Code Erreur : " + std::to_string(static_cast<std::int32_t>(again)),
                     loglevel::error);
            // force matters only for a recycle bin delete that ends with one of these two codes,
            // and the result of forced_delete is then final. Otherwise control falls through to
            // remove_all.
            if (force && (again == 2 || again == 124)) {
                log_line("[DBG] L'option 'Forcer la suppression des fichiers/dossiers est activee'. Le dossier sera supprime sans passer par la corbeille.",
                         loglevel::error);
                return forced_delete(s);
            }
        }
        const std::uint32_t code = plat::remove_all(s);
        if (code == 0) return true;
        std::string report = "delete_fle_or_folder - Code " + std::to_string(code) + ": " + last_message();
        if (code == access_denied && kestro::ntfs::rights_management_on()) {
            // The repair goes to the parent, where the right to remove an entry is decided on
            // Linux. The delete is not repeated here.
            append_access_report(report, s, parent_of(s), parent_of(s), true);
        }
        log_line(tr("TL2_DELETE_FILE_OR_FOLDER_ERROR", text, report), loglevel::error);
    } catch (const std::exception& e) {
        log_line(tr("TL2_DELETE_FILE_OR_FOLDER_ERROR", text, e.what()), loglevel::error);
    } catch (...) {
        log_line(tr("TL2_DELETE_FILE_OR_FOLDER_ERROR", text, "unknown exception"), loglevel::error);
    }
    return false;
}

bool delete_fle_or_folder_utf8(const std::string& p, bool to_recycle_bin, bool force) {
    return genericfilesystem::delete_fle_or_folder(path(p), to_recycle_bin, force);
}

bool delete_folder_contents(const std::string& folder, bool including_folder) {
    // The whole folder in one call is the quick way; the work entry by entry starts only when that
    // fails.
    if (including_folder && delete_fle_or_folder_utf8(folder, false, false)) return true;
    bool result = true;
    std::vector<std::string> entries;
    // One level is enough, as the recursion below handles the sub-folders.
    list_directory(folder, entries, false);
    for (const auto& entry : entries) {
        if (delete_fle_or_folder_utf8(entry, false, false)) continue;
        std::uint8_t unreadable = 0;
        // An entry whose type cannot be read is treated like a file and moved away whole, because
        // listing it could not be relied on.
        const bool folder_entry = is_directory_utf8(entry, &unreadable);
        if (folder_entry && !unreadable) {
            // Say only "/a/b/f" resists. "/a" and "/a/b" fail at first, the recursion reaches "f"
            // and moves it to the temporary folder, then "/a/b" and "/a" can be deleted and the
            // result is true.
            if (!delete_folder_contents(entry, true)) result = false;
        } else {
            std::int32_t code = 0;
            // The failure code is not passed on; move has already logged the reason.
            if (!move_utf8(entry, fresh_temporary_path(), code)) result = false;
        }
    }
    if (!including_folder) return result;
    // Once the folder itself is gone nothing can be left in it, so this is true even if an entry
    // failed before.
    if (delete_fle_or_folder_utf8(folder, false, false)) return true;
    std::int32_t code = 0;
    // Moving the folder away does not clear an earlier failure: result stays false if an entry
    // could be neither deleted nor moved.
    if (!move_utf8(folder, fresh_temporary_path(), code)) result = false;
    return result;
}

std::string to_long_path(const std::string& text) {
    std::string out = text;
    for (auto& c : out) {
        if (c == '/') c = '\\';
    }
    // Tested after the slashes are turned, so "//?/C:/a" is recognised too and no prefix is added
    // twice.
    if (out.find("\\\\?\\") != std::string::npos) return out;
    // A network path takes the UNC form of the prefix; "\\?\" + "\\server" is no valid path.
    if (out.size() >= 2 && out[0] == '\\' && out[1] == '\\') return "\\\\?\\UNC\\" + out.substr(2);
    // A drive path such as "C:/a" becomes "\\?\C:\a".
    return "\\\\?\\" + out;
}

}  // namespace genericfilesystem
