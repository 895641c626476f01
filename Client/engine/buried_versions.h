#pragma once

// After an upload, the platform's version list of the file tells whether the upload buried a
// content: another writer's version that landed between the content this device last synced
// and ours (both edits sent at once, ours landing last), or a version that landed on top of
// ours (another writer's, or a held upload of an ended process of this device). Such content
// is not left only in the version history: it is brought down beside the file under a conflict
// name, which the watcher then sends up as a new file, and the user is told.
//
// Calls and cost per upload of an edit of a file this device had synced: one GET of
// "/api/file/<id>/versions" once the upload is answered, whose reply holds a few hundred bytes
// for each version the platform keeps of the file. A buried version adds one GET of
// "/api/file/<version id>/download" of its size, unless the local file still holds it, and the
// copy then goes up as a new file. A file new to this device, or an upload that leaves the
// synced content as it was, costs nothing: without a synced content the list cannot tell what
// landed meanwhile from the file's history, and the upload's conflict check has compared the
// file with the platform's just before.

#include "api/file_reads.h"

#include <cstdint>
#include <string>
#include <vector>

class apifunctions;
class LocalEventEntity;

// What the local tree records as synced at a path: the file's id and content digest.
struct synced_content_record {
    std::int64_t file_id = 0;
    std::string md5;
};

// The versions of the list (newest first) that the upload of `sent_md5`, an edit of the synced
// `started_md5`, left hidden: ours when a version lies over it, and those ours went over. They
// point into the list.
std::vector<const FileInfo*> hidden_versions(const file_version_list& list, const std::string& started_md5,
                                             const std::string& sent_md5);

// Whether the upload of `sent_md5`, an edit of `started_md5`, has landed: a version of that
// content lies over the started one (anywhere, when the started one is no longer listed).
bool upload_landed(const file_version_list& list, const std::string& started_md5, const std::string& sent_md5);

// The versions hidden_versions names, brought beside the upload's file.
void keep_hidden_versions(apifunctions& api, const LocalEventEntity& upload, const file_version_list& list,
                          const std::string& started_md5, const std::string& sent_md5);

// Read before the upload, which rewrites the record, and again once it answered.
synced_content_record synced_record_of(int task_id, const std::string& path);

// After the upload of the event's file: `before` and `after` are the synced records read just
// before the upload and once the platform answered it.
void keep_buried_versions(apifunctions& api, const LocalEventEntity& upload, const synced_content_record& before,
                          const synced_content_record& after);
