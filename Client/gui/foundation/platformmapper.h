#pragma once

// The part of a task's remote folder tree that its selective synchronisation needs, built from
// the folders selected for it: the selected folders with everything below them (their files
// kept), their ancestors with one level (folders only) and the account's root, merged by id
// and linked into one tree under the root. Every folder carries its sync bits (S 1, D 2, F 4).
//
// A listing that failed leaves its branch out; complete() then tells the caller that a missing
// branch may still exist on the platform. A selected folder the platform no longer has is not a
// failure.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>

class FolderInfo;
class apifunctions;

class PlatformMapper : public QObject {
    Q_OBJECT

public:
    explicit PlatformMapper(apifunctions* client, QObject* parent = nullptr);
    ~PlatformMapper() override;

    // The root (id -1) of the built tree, owned by the caller; null when the platform did not
    // give the root.
    FolderInfo* buildTree(QList<qint64> selectedIds);
    // Every listing the tree needed succeeded and every folder found its parent.
    bool complete() const { return complete_; }

private:
    void enqueue(qint64 id, int bits);
    void applyStateFlags(FolderInfo* folder, int bits);
    void mergeFolder(FolderInfo* folder);
    void linkTree();

    apifunctions* client_;
    QList<qint64> selectedIds_;
    QHash<qint64, FolderInfo*> folders_;
    QList<QPair<qint64, int>> queue_;
    FolderInfo* root_ = nullptr;
    bool complete_ = true;
};
