#pragma once

// The first-run setup: sign-in (page 0), local sync folder (page 1), remote folder selection
// (page 2) and, for a local folder that already holds files, the priority of the first
// synchronisation; the selection page stores the task and the flow ends. Closing the window
// ends the application.

#include "gui/foundation/widgetcontroller.h"

#include <QString>

class PlatformController;
class QDialog;
class RootFolderController;
class SetupWidget;

class SetupController : public WidgetController {
    Q_OBJECT

public:
    enum Page { PlatformPage = 0, RootFolderPage = 1, FolderSelectionPage = 2 };

    explicit SetupController(QWidget* parent);

    SetupWidget* form() const;

    // Test knobs: the parts of this widget its tests drive.
    PlatformController* platformPage() const { return platform_; }
    RootFolderController* rootFolderPage() const { return rootFolder_; }

    // Test knob; null when the program offers no folder selection.
    WidgetController* folderSelectionPage() const { return selection_; }

    QString rootPath() const { return rootPath_; }

signals:
    void finished();

public slots:
    void close();
    void setRoot(QString rootPath);
    void addFolderAnchor();

private:
    void wireSelection();

    PlatformController* platform_;
    RootFolderController* rootFolder_;
    WidgetController* selection_ = nullptr;
    QDialog* priority_ = nullptr;
    QString rootPath_;
};
