/*
 * Builds the JSON bodies for share and upload links, sends them and copies the platform's answer
 * back into the caller's record. Both ways of creating a share link build on share_body and end in
 * post_share, which hands a 201 reply to the jsonparsing readers. Those readers overwrite just the
 * members that the reply holds, so what the caller had set otherwise survives. Deleting and
 * updating look at the status alone and leave the record as it was.
 */
#include "api/links.h"

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/node_readers.h"
#include "api/reply_status.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>

namespace {

// A null date would give an empty string here, so callers test isNull first and leave the member
// out.
QJsonValue date_value(const QDateTime& date) { return date.toString(Qt::ISODate); }

// Type 1 marks a file and 0 a folder, the same codes that get_share_roots reads back as
// "entity_type". Null files and id 0 are dropped without an error, so the array may be shorter
// than the input, or empty.
QJsonArray build_share_roots(const std::vector<const FileInfo*>& files,
                             const std::vector<std::int64_t>& folder_ids) {
    QJsonArray roots;
    for (const FileInfo* file : files)
        if (file) roots.append(QJsonObject{{"id", static_cast<qint64>(file->id)}, {"type", 1}});
    for (std::int64_t id : folder_ids)
        if (id != 0) roots.append(QJsonObject{{"id", static_cast<qint64>(id)}, {"type", 0}});
    return roots;
}

// Empty text, a null date and flags 0 are left out instead of being sent as empty values, while
// "roots" is always present. Flags travel as one number: preview and download (4) with a password
// (0x10) is sent as 20.
QJsonObject share_body(const ShareLinkEmail& link, const std::vector<const FileInfo*>& files,
                       const std::vector<std::int64_t>& folder_ids) {
    QJsonObject body;
    if (!link.name.isEmpty()) body.insert("name", link.name);
    if (!link.key.isEmpty()) body.insert("key", link.key);
    if (!link.expiration_date.isNull()) body.insert("expiration_date", date_value(link.expiration_date));
    if (!link.password.isEmpty()) body.insert("password", link.password);
    if (link.flags != 0) body.insert("flags", static_cast<qint64>(link.flags));
    body.insert("roots", build_share_roots(files, folder_ids));
    return body;
}

std::string indented(const QJsonObject& body) {
    return QJsonDocument(body).toJson(QJsonDocument::Indented).toStdString();
}

// A whole number within 32 bits; 0 for anything else.
int int32_value(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const double number = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. 3.5 and 4294967295 both give 0, and so does NaN, which never equals itself.
    if (std::trunc(number) != number || number < -2147483648.0 || number > 2147483647.0)
        return 0;
    return static_cast<int>(number);
}

// Shared end of both share-link calls. The link is touched only after a 201, so a refused request
// leaves the caller's record unchanged.
bool post_share(apifunctions& api, const char* path, const QJsonObject& body, ShareLinkEmail& link,
                int* status) {
    const auto response =
        api.request(path, http_method::post, nullptr, indented(body), nullptr, body_kind::json);
    // Stored before the result is judged, so the caller also gets the status of a refused request.
    // It is the response's own status field, while the decision below uses platform_status.
    if (status) *status = response->status;
    if (platform_status(*response) != 201) return false;
    jsonparsing::get_share_link(QString::fromStdString(response->body), link);
    return true;
}

}  // namespace

namespace jsonparsing {

ShareLinkEntry get_share_entry(const QJsonObject& object) {
    ShareLinkEntry entry;
    if (object.contains("id")) entry.id = jsonparsing::id_value(object.value("id"));
    if (object.contains("version")) entry.version = int32_value(object.value("version"));
    if (object.contains("size")) {
        const double size = object.value("size").toDouble();
        // A negative size, an infinity or a value that is no number becomes 0, and a fraction is
        // cut off: 12.7 gives 12.
        entry.size = size > 0 && std::isfinite(size) ? static_cast<std::uint64_t>(size) : 0;
    }
    if (object.contains("name")) entry.name = object.value("name").toString();
    return entry;
}

void get_share_roots(const QJsonObject& reply, ShareLinkEmail& link) {
    if (!reply.contains("roots")) return;
    QList<ShareLinkEntry> files;
    // The map is ordered by name, so the folder groups come out sorted by name and not in the
    // order of the reply. Files keep the reply's order.
    std::map<QString, ShareLinkFolderGroup> groups;
    for (const QJsonValue& value : reply.value("roots").toArray()) {
        const QJsonObject object = value.toObject();
        if (!object.contains("entity_type")) continue;
        const ShareLinkEntry entry = get_share_entry(object);
        // A type that is not a whole number becomes -1, which matches neither branch, so the entry
        // is skipped like one of an unknown kind.
        const int type = object.value("entity_type").toInt(-1);
        if (type == 1) {
            files.append(entry);
        } else if (type == 0) {
            // Only the part before the first slash names the group. "Docs/a.txt" with size 10 and
            // then "Docs/sub/b.txt" with size 5 give one group "Docs" with two entries, a total of
            // 15 and the id of the first entry.
            const QString name = entry.name.section('/', 0, 0);
            auto found = groups.find(name);
            if (found == groups.end()) {
                groups.emplace(name, ShareLinkFolderGroup{entry.id, entry.size, name, {entry}});
            } else {
                found->second.entries.append(entry);
                found->second.total_size += entry.size;
            }
        }
    }
    // Without a usable entry both lists stay as they were. With at least one, both are replaced,
    // so a reply that lists only files empties the folder groups.
    if (files.isEmpty() && groups.empty()) return;
    link.files = files;
    link.folders.clear();
    for (auto& group : groups) link.folders.append(group.second);
}

bool get_share_link(const QString& reply, ShareLinkEmail& link) {
    // Text that is not a JSON object yields an empty object here, so every test below fails and
    // the link stays unchanged.
    const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
    if (object.contains("name")) link.name = object.value("name").toString();
    if (object.contains("id")) link.id = id_value(object.value("id"));
    if (object.contains("key")) link.key = object.value("key").toString();
    if (object.contains("flags"))
        link.flags = static_cast<ShareLinkEmail::Flags>(int32_value(object.value("flags")));
    // A member that is present but holds no readable ISO date still overwrites the old date, with
    // an invalid one.
    if (object.contains("expiration_date"))
        link.expiration_date =
            QDateTime::fromString(object.value("expiration_date").toString(), Qt::ISODate);
    get_share_roots(object, link);
    return true;
}

// The id is written before the key is looked for, so after false the link may hold a new id beside
// its old key.
bool get_upload_link(const QString& reply, UploadLink& link) {
    const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
    if (!object.contains("id")) return false;
    link.id = id_value(object.value("id"));
    if (!object.contains("key")) return false;
    link.key = object.value("key").toString();
    return true;
}

}  // namespace jsonparsing

bool link_calls::create_share_link(ShareLinkEmail& link, int* status,
                                   const std::vector<const FileInfo*>& files,
                                   const std::vector<std::int64_t>& folder_ids) {
    return post_share(api(), "/api/share", share_body(link, files, folder_ids), link, status);
}

// Sends the share body with the mail members added. A recipient without a phone number has no
// "phone" member, and an empty list is still sent as an empty array.
bool link_calls::send_share_link_by_email(ShareLinkEmail& link, int* status,
                                          const std::vector<const FileInfo*>& files,
                                          const std::vector<std::int64_t>& folder_ids,
                                          QList<ShareLinkEmail::Recipient> recipients) {
    QJsonObject body = share_body(link, files, folder_ids);
    if (!link.subject.isEmpty()) body.insert("object", link.subject);
    if (!link.text.isEmpty()) body.insert("content", link.text);
    QJsonArray people;
    for (const ShareLinkEmail::Recipient& recipient : recipients) {
        QJsonObject person{{"email", recipient.email}};
        if (!recipient.phone.isEmpty()) person.insert("phone", recipient.phone);
        people.append(person);
    }
    // The list was passed by value, so this empties the local copy and not the caller's list.
    recipients.clear();
    body.insert("recipients", people);
    return post_share(api(), "/api/share/email", body, link, status);
}

// The path is built from link.id alone, so the link must already carry the id that the platform
// gave it.
bool link_calls::delete_share_link(const ShareLinkEmail& link) {
    const auto response = api().request("/api/share/" + std::to_string(link.id), http_method::del,
                                        nullptr, "", nullptr, body_kind::json);
    return platform_status(*response) == 204;
}

// The query asks for the id and the key, the two members that get_upload_link requires. False
// after a 201 therefore means that the reply lacked one of them, not that the platform refused.
bool link_calls::create_upload_link(std::int64_t folder_id, UploadLink& link) {
    QJsonObject body{{"folder_id", static_cast<qint64>(folder_id)}};
    if (!link.key.isEmpty()) body.insert("key", link.key);
    if (!link.expiration_date.isNull()) body.insert("expiration_date", date_value(link.expiration_date));
    const auto response = api().request("/api/ulink?_query=ulink.id,ulink.key", http_method::post,
                                        nullptr, indented(body), nullptr, body_kind::json);
    if (platform_status(*response) != 201) return false;
    return jsonparsing::get_upload_link(QString::fromStdString(response->body), link);
}

// An empty key or a null date is left out of the body, so this call cannot ask for either to be
// cleared. local_folder is not sent.
bool link_calls::update_upload_link(const UploadLink& link) {
    QJsonObject body;
    if (!link.key.isEmpty()) body.insert("key", link.key);
    if (!link.expiration_date.isNull()) body.insert("expiration_date", date_value(link.expiration_date));
    const auto response = api().request("/api/ulink/" + std::to_string(link.id) + "?_query=ulink.id",
                                        http_method::put, nullptr, indented(body), nullptr,
                                        body_kind::json);
    return platform_status(*response) == 200;
}

bool link_calls::delete_upload_link(std::int64_t link_id) {
    const auto response = api().request("/api/ulink/" + std::to_string(link_id), http_method::del,
                                        nullptr, "", nullptr, body_kind::json);
    return platform_status(*response) == 204;
}
