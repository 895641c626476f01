#pragma once

// The "conflict" maintenance routine: conflict copies on the platform whose content the
// platform already holds (a version of the file they stand for, or another copy in the same
// folder) are reported and, with "fix", deleted with their versions.

#include "api/file_reads.h"
#include "app/maintenance_frame.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class FolderInfo;

// A conflict copy's suffix: " Conflit dd.mm.yyyy hh.mm.ss" with optional " (n)" counters,
// possibly stacked. Always the French word, whatever the client's language.
extern const char* const CONFLICT_PATTERN;

// Whether the pattern is found anywhere in the text.
bool contains_match(const std::string& text, const std::string& pattern);

class conflictdeleter : public platform_routine {
public:
    // The name of the file a copy stands for: the first match taken out; "" for no copy.
    static std::string source_name(const std::string& name);

    void scan_folder(FolderInfo& folder, bool fix, unsigned& copies, unsigned& false_conflicts);

protected:
    const char* header_key() const override { return "TL2_CONFLICT_DELETER_HEADER"; }
    void scan(FolderInfo& tree, bool fix) override;

private:
    // The file's versions, asked once per run; null when they cannot be had.
    const file_version_list* versions_of(std::int64_t file_id);

    std::unordered_map<std::int64_t, std::unique_ptr<file_version_list>> versions_;
};
