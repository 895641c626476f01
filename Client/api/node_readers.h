#pragma once

// Turning the platform's folder and file objects into tree nodes. The readers never fail: a
// missing member leaves the field's initial value and a member of another kind reads as its
// neutral value. Ids are read as 64-bit values (Qt's JSON parser keeps integers exact up to
// 2^53). Names are kept as the platform gives them; whether one may become a local path is
// decided when the tree is placed on disk (local_tree). A file's size that is not a whole number
// of bytes (negative, fractional, 2^64 or more) reads as 0 and clears the node's `size_valid`.

#include <QJsonObject>

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>

class FileInfo;
class FolderInfo;

namespace jsonparsing {

// A whole number within the signed 64-bit range; 0 for anything else.
std::int64_t id_value(const QJsonValue& value);

// The folder with its sub-folders and files ("content"), read recursively; parent may be null.
std::unique_ptr<FolderInfo> get_folder_node(const QJsonObject& object, FolderInfo* parent);
std::unique_ptr<FileInfo> get_file_node(const QJsonObject& object, FolderInfo* parent);

// A file object of a document-reader reply (upload replies, versions): id, name, size, hash,
// rights, modification and a fully typed lock.
std::unique_ptr<FileInfo> get_file_node_from_value(const rapidjson::Value& value);

// The file record of an upload pre-check or block-upload reply: its "file" object, or the root
// object itself; null (with a FATAL line) when the body is not a JSON object.
std::unique_ptr<FileInfo> get_file_infos_from_file_check(const std::string& body);

}  // namespace jsonparsing
