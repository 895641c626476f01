/*
 * Builds file and folder nodes from the platform's JSON. The Qt readers handle whole trees: a
 * folder reads its own members, then its content recursively, and owns the resulting children. The
 * rapidjson readers handle a single file, such as the answer to a file check. The two families
 * treat missing rights differently: the Qt readers keep the node's defaults, the rapidjson reader
 * turns them off.
 */
#include "api/node_readers.h"

#include "api/jsonparsing.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "database/configurationmanager.h"

#include <QDateTime>
#include <QJsonArray>
#include <QVariant>

#include <cmath>
#include <limits>
#include <optional>

namespace jsonparsing {

namespace {

// Limit before the dots are added, so a shortened name takes at most 31 bytes.
constexpr std::size_t lock_owner_bytes = 28;

}  // namespace

// Returns 0 for anything that is not a whole number in range.
std::int64_t id_value(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const QVariant variant = value.toVariant();
    // An integer is taken directly, because a double cannot hold every whole number above 2^53.
    if (variant.type() == QVariant::LongLong) return variant.toLongLong();
    const double number = value.toDouble();
    // The bounds lie just inside the 64-bit range (2^63 is about 9.22e18), so the cast below is
    // always defined.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2e18 ||
        number > 9.2e18)
        return 0;
    return static_cast<std::int64_t>(number);
}

namespace {

// A whole number of bytes; none for anything else (negative, fractional, 2^64 or more, not a
// number).
std::optional<std::uint64_t> size_of(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.type() == QVariant::LongLong) {
        const qlonglong n = variant.toLongLong();
        if (n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(n);
    }
    const double number = value.toDouble();
    // The upper bound is 2^64, the first value that no longer fits; casting it or a negative
    // number would not be defined.
    if (!std::isfinite(number) || number < 0 || number >= 1.8446744073709552e19 || std::trunc(number) != number)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

// An unusable size becomes 0, which looks like an empty file; get_file_node therefore records the
// validity separately.
std::uint64_t read_size(const QJsonValue& value) { return size_of(value).value_or(0); }

// Truncated toward zero and kept in 32 bits.
std::int32_t read_count(const QJsonValue& value) {
    // Only the low 32 bits survive: 4294967297 (2^32 + 1) gives 1, and -1.5 gives -1. A value that
    // is not a number gives 0.
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return 0;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(number))));
}

std::string utf8(const QJsonValue& value) { return value.toString().toStdString(); }

// More than 28 bytes: the first characters that fit in 28 bytes, then "...". A character is
// never cut in the middle.
std::string cut_owner(std::string owner) {
    if (owner.size() <= lock_owner_bytes) return owner;
    // Here end is the first byte to drop. While that byte is a UTF-8 continuation byte, the cut
    // moves back to the start of its character: with 27 ASCII letters and then a two-byte
    // character, byte 28 is a continuation, so the cut falls at 27.
    std::size_t end = lock_owner_bytes;
    while (end > 0 && (static_cast<unsigned char>(owner[end]) & 0xC0) == 0x80) --end;
    owner.resize(end);
    return owner + "...";
}

// Reads the members that files and folders share. An absent member leaves the node's default, so a
// missing right stays granted, while a right present with a value that is not a boolean becomes
// false.
template <typename Node>
void read_common(const QJsonObject& object, Node& node) {
    if (object.contains("id")) node.id = id_value(object.value("id"));
    if (object.contains("name")) node.name = utf8(object.value("name"));
    if (object.contains("can_download")) node.can_download = object.value("can_download").toBool();
    if (object.contains("can_write")) node.can_write = object.value("can_write").toBool();
    if (object.contains("can_edit")) node.can_edit = object.value("can_edit").toBool();
    if (object.contains("can_delete")) node.can_delete = object.value("can_delete").toBool();
    if (object.contains("can_share")) node.can_share = object.value("can_share").toBool();
    if (object.contains("size")) node.size = read_size(object.value("size"));
    if (object.contains("creation"))
        node.creation = QDateTime::fromString(object.value("creation").toString(), Qt::ISODate);
    if (object.contains("modification")) node.modification = utf8(object.value("modification"));
}

// Where a top-level folder (path "/") belongs, from its flags: 0x2 alone is the company
// space, 0x4 alone the shared space unless the configured user owns it.
void place_top_level(const QJsonObject& object, FolderInfo& folder) {
    // Needs folder.flags and parent_id to be read already, since it tests the first and may
    // replace the second.
    if (!object.contains("flags") || object.value("path").toString() != "/") return;
    const bool company = folder.flags & 0x2;
    const bool shared = folder.flags & 0x4;
    // Flags of 0 also mean the company space. So 0 and 2 give -3, 4 may give -2, and 6, with both
    // bits set, leaves parent_id alone.
    if (folder.flags == 0 || (company && !shared)) {
        folder.parent_id = -3;
    } else if (shared && !company) {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        // Without a configured user name ownership cannot be decided, so the folder keeps the
        // parent it was given.
        if (!config.username.empty() && utf8(object.value("owner")) != config.username)
            folder.parent_id = -2;
    }
}

// A missing member or one of another kind counts as false.
bool is_true(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsTrue();
}

}  // namespace

// The parent pointer is only a back reference; the caller owns the returned node and, through it,
// the whole subtree.
std::unique_ptr<FolderInfo> get_folder_node(const QJsonObject& object, FolderInfo* parent) {
    auto folder = std::make_unique<FolderInfo>();
    folder->parent = parent;
    read_common(object, *folder);
    if (object.contains("parent_id")) {
        folder->parent_id = id_value(object.value("parent_id"));
        // The platform's 0 stands for the account's root, which the client's trees hold as -1. An
        // absent parent_id stays 0.
        if (folder->parent_id == 0) folder->parent_id = -1;
    }
    if (object.contains("can_read")) folder->can_read = object.value("can_read").toBool();
    if (object.contains("flags")) folder->flags = object.value("flags").toInt();
    if (object.contains("nb_d_folders")) folder->nb_d_folders = read_count(object.value("nb_d_folders"));
    if (object.contains("owner_id")) folder->owner_id = object.value("owner_id").toString();
    if (object.contains("path")) folder->path = object.value("path").toString();
    // Runs after the flags and parent_id are read, so that its choice of space is the one that
    // stays.
    place_top_level(object, *folder);

    const QJsonValue content = object.value("content");
    // Without a content object both lists stay empty.
    if (content.isObject()) {
        const QJsonObject parts = content.toObject();
        const QJsonArray folders = parts.value("folders").toArray();
        // With the room reserved, push_back does not reallocate, so it cannot fail after release()
        // has given up the child.
        folder->folders.reserve(static_cast<std::size_t>(folders.size()));
        for (const QJsonValue& element : folders)
            folder->folders.push_back(get_folder_node(element.toObject(), folder.get()).release());
        const QJsonArray files = parts.value("files").toArray();
        folder->files.reserve(static_cast<std::size_t>(files.size()));
        for (const QJsonValue& element : files)
            folder->files.push_back(get_file_node(element.toObject(), folder.get()).release());
    }
    return folder;
}

// Unlike for a folder, a parent_id of 0 is kept as it is.
std::unique_ptr<FileInfo> get_file_node(const QJsonObject& object, FolderInfo* parent) {
    auto file = std::make_unique<FileInfo>();
    file->parent = parent;
    read_common(object, *file);
    // A reply without a size leaves size_valid true and size 0.
    if (object.contains("size")) file->size_valid = size_of(object.value("size")).has_value();
    if (object.contains("guid")) file->guid = object.value("guid").toString();
    if (object.contains("parent_id")) file->parent_id = id_value(object.value("parent_id"));
    if (object.contains("hash")) file->hash = utf8(object.value("hash"));
    const QJsonValue lock = object.value("lock");
    // An empty lock object means the file is not locked.
    if (lock.isObject() && !lock.toObject().isEmpty()) {
        const QJsonObject members = lock.toObject();
        // The node owns the lock from here on, so its destructor frees it even if a later read
        // throws.
        file->lock = new lockinfo;
        file->lock->owner_id = utf8(members.value("owner_id"));
        file->lock->owner = cut_owner(utf8(members.value("owner")));
        file->lock->readable = members.value("readable").toBool();
        file->lock->writeable = members.value("writeable").toBool();
    }
    return file;
}

// A value that is not an object gives a node with default values, never null. The guid, parent and
// creation date are not read here.
std::unique_ptr<FileInfo> get_file_node_from_value(const rapidjson::Value& value) {
    auto file = std::make_unique<FileInfo>();
    if (!value.IsObject()) return file;
    const auto id = value.FindMember("id");
    // The kind is checked before each Get call, because rapidjson's getters require a value of the
    // matching kind.
    if (id != value.MemberEnd() && id->value.IsInt64()) file->id = id->value.GetInt64();
    file->name = text_member(value, "name");
    const auto size = value.FindMember("size");
    if (size != value.MemberEnd()) {
        // A negative, fractional or non-numeric size leaves size at 0 and marks it invalid.
        file->size_valid = size->value.IsUint64();
        if (file->size_valid) file->size = size->value.GetUint64();
    }
    file->hash = text_member(value, "hash");
    file->can_download = is_true(value, "can_download");
    file->can_write = is_true(value, "can_write");
    file->can_edit = is_true(value, "can_edit");
    file->can_delete = is_true(value, "can_delete");
    file->can_share = is_true(value, "can_share");
    const auto modification = value.FindMember("modification");
    if (modification != value.MemberEnd() && modification->value.IsString())
        file->modification = text_member(value, "modification");
    const auto lock = value.FindMember("lock");
    if (lock != value.MemberEnd()) {
        static const char* names[] = {"readable", "writeable", "owner_id", "owner"};
        static const int kinds[] = {kind_bool, kind_bool, kind_text, kind_text};
        // The lock is taken only when all four members pass the check, which the unconditional
        // reads below rely on.
        if (check_members(lock->value, names, kinds, 4)) {
            file->lock = new lockinfo;
            file->lock->owner_id = text_member(lock->value, "owner_id");
            file->lock->owner = cut_owner(text_member(lock->value, "owner"));
            file->lock->readable = lock->value["readable"].GetBool();
            file->lock->writeable = lock->value["writeable"].GetBool();
        }
    }
    return file;
}

// Returns null, after a fatal log line, when the body does not parse or is not an object.
std::unique_ptr<FileInfo> get_file_infos_from_file_check(const std::string& body) {
    const rapidjson::Document document = parse(body);
    if (document.HasParseError()) {
        logger::instance()->log("get_file_infos_from_file_check parse error", loglevel::fatal);
        return nullptr;
    }
    if (!document.IsObject()) {
        logger::instance()->log("get_file_infos_from_file_check invalid object", loglevel::fatal);
        return nullptr;
    }
    static const char* names[] = {"file"};
    static const int kinds[] = {kind_object};
    // The file may be wrapped or be the reply itself: {"file":{"id":5}} and {"id":5} both give id
    // 5. The reference points into document, which must outlive it.
    const rapidjson::Value& value = check_members(document, names, kinds, 1) ? document["file"] : document;
    std::unique_ptr<FileInfo> file = get_file_node_from_value(value);
    // The row this answer makes is then complete: nothing reads the file again for its reference.
    const auto guid = value.FindMember("guid");
    // Only this function fills the guid; nodes taken straight from get_file_node_from_value have
    // it empty.
    if (guid != value.MemberEnd() && guid->value.IsString())
        file->guid = QString::fromUtf8(guid->value.GetString(), static_cast<int>(guid->value.GetStringLength()));
    return file;
}

}  // namespace jsonparsing
