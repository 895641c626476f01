/*
 * Gives both conflict checks their shared steps: naming a reason, building a conflict name,
 * renaming the local file aside and comparing a digest with the platform's versions. The functions
 * keep no state of their own; the task trees come from the seam at each call.
 */
#include "api/conflict_support.h"

#include "api/apifunctions.h"
#include "api/conflict_verdict.h"
#include "api/model/fileinfo.h"
#include "api/own_changes.h"
#include "api/task_trees.h"
#include "core/program_info.h"
#include "core/seam.h"
#include "core/translations.h"
#include "filesystem/genericfilesystem.h"

std::string conflict_reason_name(int reason) {
    switch (reason) {
    case conflict_file_created: return "FileCreated";
    case conflict_file_modified: return "FileModified";
    case conflict_file_deleted: return "FileDeleted";
    case conflict_payment_required: return "PaymentRequired";
    // 4 gives an empty name and 6 gives "Undetermined_6"; 13 also lies above 5 but is caught by
    // its own case first.
    default: return reason >= 5 ? "Undetermined_" + std::to_string(reason) : std::string();
    }
}

std::shared_ptr<task_trees> task_registry() {
    auto trees = seam<task_trees>::get();
    if (!trees) throw tessalyexception(6, "", "task_trees");
    return trees;
}

std::string conflict_suffix() {
    return translations::instance()->tr("TL_CONFLICT") + " " + format_current_time("%d.%m.%Y %H.%M.%S");
}

bool make_conflict_copy(int task_id, const std::string& local_path, const std::string& suffix) {
    // Must stand before the move, since leaving early, by return or exception, withdraws the
    // announcement; keep() is reached only after a successful rename.
    scoped_own_change gone(task_id, own_change_deleted, local_path);
    std::uint8_t renamed = 0;
    if (!genericfilesystem::move_with_rename(local_path, local_path, suffix, conflict_names_per_suffix, true, renamed)) return false;
    gone.keep();
    return true;
}

version_scan scan_versions(apifunctions& client, std::int64_t file_id, const std::string& digest) {
    version_scan scan;
    auto [code, versions] = client.get_file_versions(file_id);
    // `listed` stays false here, which tells a list that could not be read from one that is empty.
    if (code != API_OK || !versions) return scan;
    scan.listed = true;
    scan.empty = versions->empty();
    for (const auto& version : *versions) {
        if (!scan.listing.empty()) scan.listing += ", ";
        scan.listing += std::to_string(version->id) + " : " + version->hash;
        // After a match only the listing still grows: with hashes "", digest, "" the first id
        // alone lands in without_hash.
        if (scan.matched) continue;
        if (version->hash.empty())
            scan.without_hash.push_back(version->id);
        else if (version->hash == digest)
            scan.matched = true;
    }
    return scan;
}

std::string joined_ids(const std::vector<std::int64_t>& ids) {
    std::string text;
    for (const std::int64_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}
