#pragma once

// The Folders page of the settings dialog: one button that opens the folder selection of the
// sync task of the configuration the dialog edits, modal, over the dialog. The button is
// disabled while that configuration has no task or there is no folder selection to open. The
// page writes nothing into the settings.

#include "database/serverconfig.h"
#include "gui/foundation/widgetcontroller.h"

#include <QWidget>

class QObject;
class QPushButton;

// The remote folder selection of one sync task, which stores the changed selection when the
// user validates it. Filled by the window that provides it.
class folder_selection_window {
public:
    virtual ~folder_selection_window() = default;
    // Shows it modal and returns at once; its objects become children of `owner`.
    virtual void open_for_task(int task_id, QObject* owner) = 0;
};

class FolderSettingWidget : public QWidget {
    Q_OBJECT

public:
    explicit FolderSettingWidget(QWidget* parent);
    void enableConfiguration(bool enabled);

signals:
    void configButtonClicked();

private:
    QPushButton* configure_ = nullptr;
};

class FolderSettingController : public WidgetController {
    Q_OBJECT

public:
    FolderSettingController(const serverconfig* working, QWidget* parent);

public slots:
    void selectFolders();

private:
    // The task the client synchronises: the first one of the configuration; 0 when it has none.
    int task_id_ = 0;
};
