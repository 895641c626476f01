#pragma once

// Share links and upload links: created, mailed, changed and deleted for the link dialogs.
// Each call is one request and answers only whether the platform accepted it; nothing is
// logged. A tessalyexception of the HTTP layer passes through.

#include "api/call_family.h"
#include "api/link_records.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

class FileInfo;
class QJsonObject;

class link_calls : public api_call_family<link_calls> {
public:
    // True on 201, the link then filled from the reply; `status` (when given) gets the status.
    // The chosen files (null entries skipped) go before the chosen folders (id 0 skipped).
    bool create_share_link(ShareLinkEmail& link, int* status, const std::vector<const FileInfo*>& files,
                           const std::vector<std::int64_t>& folder_ids);
    // The same, mailed to the recipients.
    bool send_share_link_by_email(ShareLinkEmail& link, int* status,
                                  const std::vector<const FileInfo*>& files,
                                  const std::vector<std::int64_t>& folder_ids,
                                  QList<ShareLinkEmail::Recipient> recipients);
    // True only for 204.
    bool delete_share_link(const ShareLinkEmail& link);

    // True on 201 with a reply that holds the id and the key (both then set).
    bool create_upload_link(std::int64_t folder_id, UploadLink& link);
    // True only for 200.
    bool update_upload_link(const UploadLink& link);
    // True only for 204.
    bool delete_upload_link(std::int64_t link_id);
};

namespace jsonparsing {
// Overwrites the link's name, id, key, flags and expiration date with the members present,
// and its file entries and folder groups when the reply lists any. Always true.
bool get_share_link(const QString& reply, ShareLinkEmail& link);
// The reply's "roots": files, and folder entries grouped by the first segment of their name.
// The link's lists are replaced only when the reply lists at least one entry of a known kind.
void get_share_roots(const QJsonObject& reply, ShareLinkEmail& link);
// One entry of "roots": its id, version, size and name when present, 0 or empty otherwise.
ShareLinkEntry get_share_entry(const QJsonObject& object);
// False when the reply has no "id" (nothing set) or no "key" (only the id set).
bool get_upload_link(const QString& reply, UploadLink& link);
}  // namespace jsonparsing
