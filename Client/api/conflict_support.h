#pragma once

// What the download and upload conflict checks share: the suffix of a conflict copy's name, the
// conflict copy itself, and the comparison of a local digest with the platform's versions.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class apifunctions;
class task_trees;

// The engine's task trees; throws tessalyexception code 6 when the engine has not filled its
// seam, as the trees' own calls do when they fail.
std::shared_ptr<task_trees> task_registry();

// The current catalogue's text of TL_CONFLICT, a blank and the local time
// "%d.%m.%Y %H.%M.%S" ("Conflict 15.12.2026 16.30.05").
std::string conflict_suffix();

// The conflict names one suffix gives a file: "<stem> <suffix><ext>", then " (2)" up to " (10)".
constexpr int conflict_names_per_suffix = 10;

// Renames the local file in its folder to "<stem> <suffix>[ (n)]<ext>" (n up to 10), the first
// free name; the disappearance of the path is announced to the engine first and the
// announcement withdrawn when nothing moved. False when every name was taken or the move
// failed; a tessalyexception of the move (a name too long) passes through, announcement
// withdrawn.
bool make_conflict_copy(int task_id, const std::string& local_path, const std::string& suffix);

// The platform's versions of a file compared with a local digest.
struct version_scan {
    bool listed = false;   // the list could be read
    bool empty = false;    // it holds no version
    bool matched = false;  // a version has the digest
    std::vector<std::int64_t> without_hash;  // versions seen before the match that carry no digest
    std::string listing;  // every version as "<id> : <hash>", joined by ", "
};
version_scan scan_versions(apifunctions& client, std::int64_t file_id, const std::string& digest);

// Ids in decimal joined by ", ".
std::string joined_ids(const std::vector<std::int64_t>& ids);
