#pragma once

// The result of the folder-tree registry's adding, moving and deleting operations.

#include <cstdint>
#include <string>

class FolderInfo;

enum tree_status : int {
    Ok = 0,
    ParentNotFound = 1,
    DestRemoteParentNotFound = 2,
    ElementNotFound = 3,
    RemoteElementNotFound = 4,
    PermissionDenied = 5,
    LocalPathTooLong = 6,
    InvalidCase = 7,
    PaymentRequired = 8,
    ElementStillPresent = 9,
    TaskNotFound = 11,
    LocalRightsMissing = 12,
    FolderInUse = 13,
    FileInUse = 14,
    NoResponse = 15,
    InvalidAccount = 16,
    Unknown = 17,
    // A platform rename or move would land on a local element that is not the same node: the
    // move stops instead of replacing it (text: that path).
    DestinationExists = 18,
    // The platform refused to delete a file whose content changed there: the file stays in the
    // remote tree, to be fetched again.
    Conflicted = 19,
    // A name from the platform that cannot be a local name ("", ".", "..", a separator, NUL):
    // nothing is written to disk (text: the path it would have had).
    InvalidName = 20,
    // The platform answered a look-up with a server error, or the connection dropped without an
    // answer: nothing was changed, and the same call may well succeed a moment later.
    ServerError = 21,
    // The platform has the element in another folder than the change names: a later change of
    // it, on its way or handled already, takes it there. Nothing was changed.
    MovedOnSince = 22,
};

struct tree_result {
    int status = Unknown;
    std::string text;
};

struct local_padd_result {
    int status = Unknown;
    std::string text;
    FolderInfo* folder = nullptr;  // the deepest local folder of the path; owned by the tree
};

struct remote_padd_result {
    FolderInfo* folder = nullptr;  // the deepest remote folder of the path; owned by the tree
    int status = Unknown;
};

struct remote_folder_ids {
    std::int64_t folder_id = 0;
    std::int64_t parent_id = 0;
    int status = Unknown;
};
