/*
 * Turns folder replies into FolderInfo trees or bags of named fields. An object reply becomes one
 * node; an array reply is the listing of the account's root, whose folders are sorted under the
 * root itself or under two spaces made here, company and shared. Trees are read with Qt's JSON
 * classes, chosen fields and paths with rapidjson. Children are kept as raw pointers, so a node is
 * released from its unique_ptr at the moment it enters a parent's list.
 */
#include "api/folder_readers.h"

#include "api/jsonparsing.h"
#include "api/model/folderinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/node_readers.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/databasemanager.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace jsonparsing {

namespace {

constexpr std::int32_t space_flags = 2;
constexpr std::int32_t space_sync_type = 19;

// The parent pointer is set but the folder is not added to the root's list; root_listing does that
// later, or clears the pointer when the space is returned alone.
std::unique_ptr<FolderInfo> space(std::int64_t id, const char* key, const std::string& language,
                                  FolderInfo* root) {
    auto folder = std::make_unique<FolderInfo>();
    folder->id = id;
    folder->name = translations::tr_in_language(key, language);
    folder->parent = root;
    folder->parent_id = root_pseudo_folder_id;
    folder->flags = space_flags;
    folder->sync_type = space_sync_type;
    return folder;
}

// The language of the names the platform gave: that of the first folder flagged 0x4.
std::string names_language(const QJsonArray& elements) {
    for (const QJsonValue& element : elements) {
        const QJsonObject object = element.toObject();
        // Only the first folder with this bit counts: if no language is detected from its name,
        // the search stops and the client's own language is used.
        if (object.contains("flags") && (object.value("flags").toInt() & 0x4)) {
            const std::string found =
                translations::detect_language(object.value("name").toString().toStdString());
            if (!found.empty()) return found;
            break;
        }
    }
    return translations::instance()->language();
}

// Hands the child over to the parent's raw-pointer list and overwrites its parent id, so the ids
// in the tree agree with where the folder was placed.
void adopt(FolderInfo& parent, std::unique_ptr<FolderInfo> child) {
    child->parent = &parent;
    child->parent_id = parent.id;
    parent.folders.push_back(child.release());
}

std::unique_ptr<FolderInfo> root_listing(const QJsonArray& elements, std::int64_t requested_id) {
    const std::string language = names_language(elements);
    auto root = std::make_unique<FolderInfo>();
    root->id = root_pseudo_folder_id;
    auto company = space(company_space_id, "TL_GUI_CORPORATE_SPACE", language, root.get());
    auto shared = space(shared_space_id, "TL_GUI_SHARED_SPACE", language, root.get());
    const QString account_id = databasemanager::instance()->getAccountId();

    for (const QJsonValue& element : elements) {
        auto folder = get_folder_node(element.toObject(), nullptr);
        const bool company_bit = folder->flags & 0x2;
        const bool shared_bit = folder->flags & 0x4;
        // The company space is the default. Flags 0 or 2 stay there, 4 goes to the shared space,
        // and 6 (both bits) goes to the root if the account owns the folder, otherwise to the
        // shared space.
        FolderInfo* place = company.get();
        if (company_bit && shared_bit)
            place = folder->owner_id == account_id ? root.get() : shared.get();
        else if (shared_bit)
            place = shared.get();
        adopt(*place, std::move(folder));
    }

    if (requested_id == shared_space_id || requested_id == company_space_id) {
        auto& chosen = requested_id == shared_space_id ? shared : company;
        // The root is destroyed on return, so the pointer to it would dangle. The space that was
        // not asked for goes with it.
        chosen->parent = nullptr;
        // chosen is a reference, not a local object, so the move has to be written out.
        return std::move(chosen);
    }
    // The spaces come after the folders placed directly under the root, company before shared.
    root->folders.push_back(company.release());
    root->folders.push_back(shared.release());
    return root;
}

// The position in the table is the kind that copy_folder_fields switches on: 0 and 1 text, 2 the
// id, 3 unsigned, 4 int, 5 to 7 booleans, 8 the sub-folders. Inserting a name in the middle shifts
// the later kinds, so the switch must change with it.
int kind_of(const std::string& name) {
    static const char* const names[] = {"name",      "owner_id",   "id",           "flags",
                                        "nb_folders", "can_write", "can_delete", "can_download",
                                        "folders"};
    const auto found = std::find_if(std::begin(names), std::end(names),
                                    [&](const char* n) { return name == n; });
    return found == std::end(names) ? -1 : static_cast<int>(found - std::begin(names));
}

// Expects names already checked by get_folder_fields, since an unknown one would be read as a
// boolean. Values stored before a failure stay in the bag.
bool copy_folder_fields(const rapidjson::Value& object, const std::vector<std::string>& fields,
                        genericcontainer<std::string>& bag) {
    for (const std::string& field : fields) {
        const int kind = kind_of(field);
        // Sub-folders are read with the same field list, one bag each. With "id" and "folders",
        // {"id":1,"content":{"folders":[{"id":2}]}} gives id 1 and a list of one bag, holding id 2
        // and an empty list. A missing "content" gives an empty list, but one bad sub-folder fails
        // the whole read.
        if (kind == 8) {
            std::list<genericcontainer<std::string>> children;
            const auto content = object.FindMember("content");
            if (content != object.MemberEnd() && content->value.IsObject()) {
                const auto folders = content->value.FindMember("folders");
                if (folders != content->value.MemberEnd() && folders->value.IsArray()) {
                    for (const rapidjson::Value& element : folders->value.GetArray()) {
                        if (!element.IsObject()) return false;
                        children.emplace_back();
                        if (!copy_folder_fields(element, fields, children.back())) return false;
                    }
                }
            }
            bag.set(field, std::move(children));
            continue;
        }
        const auto member = object.FindMember(field.c_str());
        if (member == object.MemberEnd()) return false;
        const rapidjson::Value& value = member->value;
        switch (kind) {
        case 0:
        case 1:
            if (!value.IsString()) return false;
            // The explicit length keeps text after an embedded null character.
            bag.set(field, std::string(value.GetString(), value.GetStringLength()));
            break;
        case 2:
            if (!value.IsInt64() || value.GetInt64() < 0) return false;
            bag.set(field, static_cast<std::int64_t>(value.GetInt64()));
            break;
        case 3:
            if (!value.IsUint()) return false;
            bag.set(field, static_cast<unsigned int>(value.GetUint()));
            break;
        case 4:
            if (!value.IsInt()) return false;
            bag.set(field, static_cast<int>(value.GetInt()));
            break;
        default:
            if (!value.IsBool()) return false;
            bag.set(field, value.GetBool());
            break;
        }
    }
    return true;
}

}  // namespace

// requested_id matters only for an array reply, where it decides between the whole root and one of
// its two spaces.
std::unique_ptr<FolderInfo> get_folder_infos(const std::string& reply, std::int64_t requested_id) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply), &error);
    if (error.error != QJsonParseError::NoError) {
        logger::instance()->log("[API] JSON get_folder_infos Parse error", loglevel::error);
        return nullptr;
    }
    if (document.isArray()) return root_listing(document.array(), requested_id);
    return get_folder_node(document.object(), nullptr);
}

std::string get_folder_path(const std::string& reply) {
    const rapidjson::Document document = parse(reply);
    return document.HasParseError() ? std::string() : text_member(document, "path");
}

bool get_folder_fields(const std::string& reply, const std::vector<std::string>& fields,
                       genericcontainer<std::string>& bag) {
    // Checked before parsing, so an unknown name leaves the bag untouched.
    for (const std::string& field : fields)
        if (kind_of(field) < 0) return false;
    const rapidjson::Document document = parse(reply);
    if (document.HasParseError() || !document.IsObject()) return false;
    return copy_folder_fields(document, fields, bag);
}

bool get_roots(const std::string& reply, std::list<std::shared_ptr<FolderInfo>>& roots) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return false;
    for (const QJsonValue& element : document.array()) {
        const QJsonObject object = element.toObject();
        auto root = std::make_shared<FolderInfo>();
        // Added to the list before it is checked, which is why the failures below clear the list;
        // entries the caller already had in it go too. A reply that is not an array returns
        // earlier and leaves the list alone.
        roots.push_back(root);
        if (!object.contains("type")) {
            roots.clear();
            return false;
        }
        const QString type = object.value("type").toString();
        if (type == "private") {
            // Only a private root needs an id in the reply; the company and shared roots get the
            // client's fixed ids.
            if (!object.contains("id")) {
                roots.clear();
                return false;
            }
            root->id = id_value(object.value("id"));
        } else if (type == "company") {
            root->id = company_space_id;
        } else if (type == "shared") {
            root->id = shared_space_id;
        }
        root->name = object.value("name").toString().toStdString();
        // Each step gives an empty value when a member is missing or of another kind, so a root
        // without content simply gets no folders.
        const QJsonArray folders = object.value("content").toObject().value("folders").toArray();
        for (const QJsonValue& folder : folders) {
            auto node = get_folder_node(folder.toObject(), nullptr);
            // The node is read without a parent, so the root's id, which may be one of the
            // client's fixed ids, is written here.
            node->parent_id = root->id;
            root->folders.push_back(node.release());
        }
    }
    return true;
}

}  // namespace jsonparsing
