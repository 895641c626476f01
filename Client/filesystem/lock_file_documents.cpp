// The document an office lock file belongs to.

#include "filesystem/name_filters.h"

#include "core/seam.h"
#include "core/text_utils.h"
#include "filesystem/folder_listing.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/local_lock_states.h"
#include "platform/open_elsewhere.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <map>

namespace {

// The lock file's extension, found in its name, becomes the document's extension.
const std::map<std::string, std::string> document_extension_of = {
    {".ods#", ".ods"},     {".odt#", ".odt"},   {".fodt#", ".fodt"}, {".fods#", ".fods"},
    {".odg#", ".odg"},     {".fodg#", ".fodg"}, {".odf#", ".odf"},   {".odp#", ".odp"},
    {".fodp#", ".fodp"},   {".uos#", ".uos"},   {".uot#", ".uot"},   {".uop#", ".uop"},
    {".docx#", ".docx"},   {".pptx#", ".pptx"}, {".xlsx#", ".xlsx"}, {".laccdb", ".accdb"},
    {".ldb", ".mdb"},      {".dwl", ".dwg"},    {".dwl2", ".bak"},
};

// Changes the first occurrence only; a text without it stays as it is, so the calls below need no
// test first.
void replace_first(std::string& text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

// Undoes the naming of a lock file: ".~lock.report.odt#" has the extension ".odt#", becomes
// ".~lock.report.odt" and then "report.odt". For "~$report.docx" the extension is not in the
// table, so just the prefix goes.
std::string derived_document_name(const std::string& lock_path) {
    std::string name = genericfilesystem::file_name_utf8(lock_path);
    const auto replacement = document_extension_of.find(to_lower(genericfilesystem::extension_utf8(lock_path)));
    if (replacement != document_extension_of.end()) {
        replace_first(name, replacement->first, replacement->second);
    }
    replace_first(name, ".~lock.", "");
    replace_first(name, "~$", "");
    return name;
}

// Without a registry no candidate counts as locked, and the last step of the search then finds
// nothing in use.
bool locked_by_this_user(const std::string& path) {
    const auto locks = seam<local_lock_states>::get();
    return locks && locks->lock_state(path) == local_lock_state::locked_by_me;
}

}  // namespace

bool find_document_of_lock_file(const std::string& path, std::string& document, bool use_open_test) {
    if (!is_office_lock_file(path)) return false;
    // The result says whether the path is a lock file, not whether a document was found: from here
    // on each exit returns true. For a path that is no lock file the caller's string is left
    // untouched.
    document.clear();
    const std::string derived = derived_document_name(path);
    const std::string folder = genericfilesystem::parent_path_utf8(path);
    if (folder.empty()) return true;
    std::vector<std::string> entries;
    std::string error;
    if (!genericfilesystem::list_folder(folder, entries, error)) return true;

    std::vector<std::string> candidates;
    const std::string self = genericfilesystem::generic_path_utf8(path);
    for (const auto& entry : entries) {
        // The ending is compared, not the whole name, so a shortened lock name still finds its
        // document: "~$port.docx" gives "port.docx", which "report.docx" ends with.
        if (!boost::algorithm::ends_with(entry, derived)) continue;
        std::uint8_t unreadable = 0;
        if (!genericfilesystem::is_regular_file_utf8(entry, &unreadable) || unreadable) continue;
        // The lock file can pass the ending test itself, as "~$a.docx" ends with "a.docx".
        if (genericfilesystem::generic_path_utf8(entry) == self) continue;
        candidates.push_back(entry);
    }
    if (candidates.size() == 1) {
        document = candidates.front();
        return true;
    }
    for (const auto& candidate : candidates) {
        if (genericfilesystem::file_name_utf8(candidate) == derived) {
            document = candidate;
            return true;
        }
    }
    // Several documents end with the derived name and none bears it: the one that is in use.
    std::vector<std::string> in_use;
    for (const auto& candidate : candidates) {
        if (use_open_test ? plat::file_open_in_another_process(candidate) : locked_by_this_user(candidate)) {
            in_use.push_back(candidate);
        }
    }
    // None or several in use leaves `document` empty rather than picking one.
    if (in_use.size() == 1) document = in_use.front();
    return true;
}
