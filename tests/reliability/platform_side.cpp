/*
 * Edits and reads one folder tree on the platform through its JSON API, as one user. Callers name
 * items by path relative to that folder, while the API wants numeric ids, so an operation on an
 * existing item first lists the whole tree again, rebuilds the path-to-id map and takes the id
 * from it. attach() has to succeed first: it sets the root id that listings and top-level paths
 * start from. Failures come back as false, with no retry.
 */
#include "platform_side.h"

#include "support/emulator_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace reliability {

namespace {

// Leaves the escaping to Qt: the text goes into a one-element array whose brackets are then cut
// off. a"b becomes ["a\"b"] and then "a\"b", quotes included, so callers must add none of their
// own.
std::string quoted(const std::string& text) {
    return QString(QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1)
        .toStdString();
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Walks the listing depth first with the path so far in prefix, so a.txt inside docs is entered as
// docs/a.txt, without a leading slash. The top folder gets no entry. The bool is true for a
// folder; a plain pair is used because platform_side::node is private to the class.
void collect(const QJsonObject& folder, const std::string& prefix, tree* out,
             std::map<std::string, std::pair<std::int64_t, bool>>& ids) {
    const QJsonObject content = folder.value("content").toObject();
    for (const QJsonValue& value : content.value("folders").toArray()) {
        const QJsonObject sub = value.toObject();
        const std::string path = prefix + sub.value("name").toString().toStdString();
        if (out) out->folders.insert(path);
        ids[path] = {static_cast<std::int64_t>(sub.value("id").toDouble()), true};
        collect(sub, path + "/", out, ids);
    }
    for (const QJsonValue& value : content.value("files").toArray()) {
        const QJsonObject file = value.toObject();
        const std::string path = prefix + file.value("name").toString().toStdString();
        if (out) out->files[path] = file.value("hash").toString().toStdString();
        ids[path] = {static_cast<std::int64_t>(file.value("id").toDouble()), false};
    }
}

}  // namespace

platform_side::platform_side(const kestro_test::Emulator& emulator, std::string login)
    : emulator_(emulator), login_(std::move(login)) {}

int platform_side::call(const std::string& method, const std::string& api_path, const std::string& body,
                        std::string* reply) {
    const kestro_test::ControlReply answer = emulator_.as_user(login_, method, api_path, body);
    if (reply) *reply = answer.body;
    return answer.status;
}

bool platform_side::attach(const std::string& folder_name) {
    std::string reply;
    // An existing name answers that folder (200) rather than making another.
    if (call("POST", "/api/folder", R"({"parent_id":0,"name":)" + quoted(folder_name) + "}", &reply) != 200)
        return false;
    // A reply that is not JSON or has no id reads as 0, which the check below turns into a
    // failure.
    root_id_ = static_cast<std::int64_t>(
        QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value("id").toDouble());
    return root_id_ > 0;
}

bool platform_side::read(tree& out) {
    std::string reply;
    if (call("GET", "/api/folder/" + std::to_string(root_id_) + "?depth=-1", {}, &reply) != 200) return false;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply));
    if (!document.isObject()) return false;
    // Both out and ids_ are replaced only past the checks above, so a failed listing leaves the
    // caller's tree and the old ids as they were.
    out = tree{};
    std::map<std::string, std::pair<std::int64_t, bool>> ids;
    collect(document.object(), "", &out, ids);
    ids_.clear();
    for (const auto& [path, entry] : ids) ids_[path] = node{entry.first, entry.second};
    return true;
}

bool platform_side::refresh_ids() {
    tree ignored;
    return read(ignored);
}

// Lists the tree anew for each lookup, because the devices change the platform between steps and
// an id kept from an earlier listing may be gone or belong to another path.
bool platform_side::lookup(const std::string& path, node& out) {
    if (!refresh_ids()) return false;
    const auto found = ids_.find(path);
    if (found == ids_.end()) return false;
    out = found->second;
    return true;
}

bool platform_side::parent_id(const std::string& path, std::int64_t& out) {
    const std::string parent = parent_of(path);
    // collect() makes no entry for the root, so a lookup would not find it; its id comes from
    // attach() instead.
    if (parent.empty()) {
        out = root_id_;
        return true;
    }
    node found;
    if (!lookup(parent, found) || !found.folder) return false;
    out = found.id;
    return true;
}

bool platform_side::make_folder(const std::string& path) {
    std::int64_t parent = 0;
    if (!parent_id(path, parent)) return false;
    const int status = call("POST", "/api/folder",
                            R"({"parent_id":)" + std::to_string(parent) + R"(,"name":)" + quoted(name_of(path)) + "}");
    return status == 200 || status == 201;
}

bool platform_side::write_file(const std::string& path, const std::string& content) {
    std::int64_t parent = 0;
    if (!parent_id(path, parent)) return false;
    std::string reply;
    // Two requests: the first yields the id for the name, the second uploads the bytes to that id.
    // When the upload fails, what the first one made stays, so false does not mean that nothing
    // changed.
    const int status = call("POST", "/api/file",
                            R"({"parent_id":)" + std::to_string(parent) + R"(,"name":)" + quoted(name_of(path)) + "}",
                            &reply);
    if (status != 200 && status != 201) return false;
    const auto id = static_cast<std::int64_t>(
        QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value("id").toDouble());
    return call("PUT", "/api/file/" + std::to_string(id) + "/upload", content) == 200;
}

bool platform_side::rename(const std::string& path, const std::string& new_name) {
    node found;
    if (!lookup(path, found)) return false;
    const std::string kind = found.folder ? "/api/folder/" : "/api/file/";
    return call("PUT", kind + std::to_string(found.id), R"({"name":)" + quoted(new_name) + "}") == 200;
}

bool platform_side::move(const std::string& path, const std::string& new_parent) {
    node found;
    if (!lookup(path, found)) return false;
    // An empty new_parent means the synchronised folder. Any other must exist and be a folder, or
    // the move is given up before a change is sent.
    std::int64_t parent = root_id_;
    if (!new_parent.empty()) {
        node target;
        if (!lookup(new_parent, target) || !target.folder) return false;
        parent = target.id;
    }
    const std::string kind = found.folder ? "/api/folder/" : "/api/file/";
    return call("PUT", kind + std::to_string(found.id), R"({"parent_id":)" + std::to_string(parent) + "}") == 200;
}

bool platform_side::remove(const std::string& path) {
    node found;
    if (!lookup(path, found)) return false;
    const std::string kind = found.folder ? "/api/folder/" : "/api/file/";
    return call("DELETE", kind + std::to_string(found.id), {}) == 204;
}

bool platform_side::version_hashes(const std::string& path, std::vector<std::string>& out) {
    node found;
    std::string reply;
    // The order matters: found.id means something only after the lookup succeeded, and a folder is
    // turned away before its id is used as a file's.
    if (!lookup(path, found) || found.folder ||
        call("GET", "/api/file/" + std::to_string(found.id) + "/versions", {}, &reply) != 200)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply));
    if (!document.isArray()) return false;
    out.clear();
    for (const QJsonValue& version : document.array())
        out.push_back(version.toObject().value("hash").toString().toStdString());
    return true;
}

bool platform_side::trashed_version_hashes(std::map<std::string, std::vector<std::string>>& out) {
    const kestro_test::ControlReply reply = emulator_.control("GET", "trash");
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body));
    if (reply.status != 200 || !document.isObject()) return false;
    out.clear();
    for (const QJsonValue& value : document.object().value("files").toArray()) {
        const QJsonObject file = value.toObject();
        // The id in the key keeps two deleted files of the same name apart. A file without hashes
        // still gets an entry, with an empty list.
        std::vector<std::string>& hashes =
            out[file.value("name").toString().toStdString() + " (deleted, id " +
                std::to_string(static_cast<std::int64_t>(file.value("id").toDouble())) + ")"];
        for (const QJsonValue& hash : file.value("hashes").toArray()) hashes.push_back(hash.toString().toStdString());
    }
    return true;
}

}  // namespace reliability
