#pragma once

// Seam: the remote folder tree of a sync task as its selective synchronisation needs it, built
// from the platform by the GUI foundation's folder mapper and installed at start-up. While it is
// missing no remote tree can be built and a first synchronisation cannot run.

#include <QList>

#include <memory>

class FolderInfo;
class apifunctions;

class remote_tree_builder {
public:
    virtual ~remote_tree_builder() = default;

    struct built {
        std::unique_ptr<FolderInfo> root;  // the account's root (id -1); null when not given
        bool complete = false;             // false: a branch may be missing that still exists
    };
    virtual built build_tree(apifunctions& api, const QList<qint64>& selected_ids) = 0;
};
