/*
 * Walks the platform's folder tree and looks, for each conflict copy, for another file in the same
 * folder with a version of the same hash. The candidates are the file the copy stands for and the
 * other copies. Version lists come through a cache shared by the whole walk, and the two counters
 * are handed down the recursion to be logged at the end. The tree itself is altered on the way,
 * since copies found false are taken out of it.
 */
#include "app/conflictdeleter.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/byte_strings.h"
#include "core/logger.h"
#include "core/translations.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <vector>

// Digits are checked for their number, not their range. The outer repetition takes stacked
// suffixes as one match.
const char* const CONFLICT_PATTERN =
    R"((( Conflit \d{2}\.\d{2}\.\d{4} \d{2}\.\d{2}\.\d{2}( \(\d{1,2}\))*)+))";

namespace {

const boost::regex& conflict_expression() {
    static const boost::regex expression(CONFLICT_PATTERN);
    return expression;
}

bool is_conflict_copy(const std::string& name) { return boost::regex_search(name, conflict_expression()); }

// Frees the entry as well as unlinking it, so no pointer to it may be used afterwards.
void remove_file_named(FolderInfo& folder, const std::string& name) {
    const auto found = std::find_if(folder.files.begin(), folder.files.end(),
                                    [&name](const FileInfo* file) { return file->name == name; });
    if (found == folder.files.end()) return;
    delete *found;
    folder.files.erase(found);
}

}  // namespace

// Compiles the pattern at each call; an invalid one throws boost::regex_error.
bool contains_match(const std::string& text, const std::string& pattern) {
    return boost::regex_search(text, boost::regex(pattern));
}

// "a Conflit dd.mm.yyyy hh.mm.ss (1).txt", with digits for the letters, gives "a.txt": the
// extension after the suffix is kept.
std::string conflictdeleter::source_name(const std::string& name) {
    boost::smatch match;
    if (!boost::regex_search(name, match, conflict_expression())) return std::string();
    std::string source = name;
    replace_first(source, match.str(0), std::string());
    return source == name ? std::string() : source;
}

// A failed request is not cached, so the next candidate with this id asks again. The pointer stays
// valid while the map grows, because the list is held through a unique_ptr.
const file_version_list* conflictdeleter::versions_of(std::int64_t file_id) {
    const auto cached = versions_.find(file_id);
    if (cached != versions_.end()) return cached->second.get();
    auto answer = api_.get_file_versions(file_id);
    if (!answer.second) return nullptr;
    return versions_.emplace(file_id, std::move(answer.second)).first->second.get();
}

void conflictdeleter::scan(FolderInfo& tree, bool fix) {
    unsigned copies = 0;
    unsigned false_conflicts = 0;
    scan_folder(tree, fix, copies, false_conflicts);
    maintenance::log_line(translations::instance()->tr("TL2_CONFLICT_STATS", std::to_string(copies),
                                                       std::to_string(false_conflicts)),
                          loglevel::debug);
}

void conflictdeleter::scan_folder(FolderInfo& folder, bool fix, unsigned& copies, unsigned& false_conflicts) {
    translations* texts = translations::instance();
    std::vector<FileInfo*> found;
    for (FileInfo* file : folder.files)
        if (is_conflict_copy(file->name)) found.push_back(file);
    copies += static_cast<unsigned>(found.size());

    // A copy found false is never a point of comparison for a later copy.
    std::string last_false;
    for (FileInfo* copy : found) {
        const std::string source = source_name(copy->name);
        if (source.empty()) continue;
        // The previous false copy leaves the tree only now, when its pointer is no longer needed.
        // If two copies hold the same content and nothing else does, the first is found false
        // against the second, and the second, left without a match, is kept.
        if (!last_false.empty()) {
            remove_file_named(folder, last_false);
            last_false.clear();
        }
        for (const FileInfo* candidate : folder.files) {
            // The copy's own name is ruled out, as it would match itself.
            const bool other_copy = candidate->name != copy->name && is_conflict_copy(candidate->name);
            if (candidate->name != source && !other_copy) continue;
            const file_version_list* versions = versions_of(candidate->id);
            if (!versions) {
                maintenance::log_line(texts->tr("TL2_CONFLICT_DELETER_ERROR2", std::to_string(candidate->id)),
                                      loglevel::error);
                continue;
            }
            // Empty hashes are passed over; two of them being equal would say nothing about the
            // content.
            const auto same = std::find_if(versions->begin(), versions->end(), [copy](const auto& version) {
                return !version->hash.empty() && version->hash == copy->hash;
            });
            if (same == versions->end()) continue;
            maintenance::log_line(texts->tr("TL2_CONFLICT_DELETER_FOUND", std::to_string(copy->id),
                                            std::to_string((*same)->id), maintenance::relative_path(copy),
                                            maintenance::relative_path(candidate)),
                                  loglevel::debug);
            ++false_conflicts;
            // Counting and removal from the tree do not depend on `fix`, so a run that only
            // reports follows the same steps.
            if (fix) {
                const bool to_trash = false;
                api_.delete_file(copy->id, &to_trash);
            }
            last_false = copy->name;
            break;
        }
    }
    for (FolderInfo* child : folder.folders) scan_folder(*child, fix, copies, false_conflicts);
}
