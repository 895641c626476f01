#pragma once

// The share-link and upload-link records of the link dialogs, which the link calls read and
// fill. The dialogs keep their own display state beside them.

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

// One file of a share link, as the platform lists it.
struct ShareLinkEntry {
    std::int64_t id = 0;
    std::uint64_t size = 0;
    QString name;  // for an element of a shared folder, its path from the folder's name
    int version = 0;
};

// One shared folder: the entries whose name starts with its name.
struct ShareLinkFolderGroup {
    std::int64_t id = 0;  // the id of its first entry
    std::uint64_t total_size = 0;
    QString name;
    QList<ShareLinkEntry> entries;
};

struct ShareLinkEmail {
    // Access level 1 download only, 2 preview only, 4 preview and download, 8 modify, combined
    // with 0x10 password, 0x20 SMS (phone numbers required), 0x40 download receipt, 0x80 unique
    // download.
    using Flags = std::uint32_t;

    struct Recipient {
        QString email;
        QString phone;  // may be empty
    };

    QString name;
    std::int64_t id = 0;  // from the platform; what the delete call sends
    QString key;
    QDateTime expiration_date;  // may be null
    QString password;
    QList<ShareLinkEntry> files;
    QList<ShareLinkFolderGroup> folders;
    Flags flags = 4;
    QString subject;  // sent as "object"
    QString text;     // sent as "content"
};

struct UploadLink {
    std::int64_t id = 0;  // from the platform
    QString key;          // chosen by the platform when left empty
    QString local_folder;
    QDateTime expiration_date;  // may be null
};
