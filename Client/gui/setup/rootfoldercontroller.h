#pragma once

// The setup's local sync folder: the home folder's "Kestrova" unless the user chooses another,
// and, once the remote selection is confirmed, whether the first synchronisation's priority must
// be asked (only when the folder already holds something).

#include "gui/foundation/widgetcontroller.h"
#include "gui/setup/sync_direction.h"

#include <QString>

class RootFolderWidget;

// Whether the folder holds a visible entry; a missing folder holds none.
bool folderHoldsVisibleEntries(const QString& path);

class RootFolderController : public WidgetController {
    Q_OBJECT

public:
    explicit RootFolderController(QWidget* parent);

    RootFolderWidget* form() const;
    QString rootPath() const { return rootPath_; }
    static QString defaultRootPath();

signals:
    void rootDefined(QString rootPath);
    void folderSelectionRequested();
    void prioritySelected(QString rootPath, SyncDirection syncDirection);
    void priorityRequested(QString rootPath);

public slots:
    void selectRootFolder();
    void checkExistingContent();

private:
    QString rootPath_;
};
