#pragma once

// The setup flow reaches the remote folder selection and the sync priority question through
// this factory, so that the flow can be built and tested on its own.
//
// The folder selection (setup form, task id 0) is a WidgetController whose widget is the page;
// the flow connects by name to:
//   signals foldersSelected(qulonglong,qulonglong), canceled(), saved()
//   slot    save(QString,SyncDirection)
// The priority question is a QDialog child of the setup widget, deleted on close, with
//   slot    show(QString)                      (asks for that root path)
//   signal  prioritySelected(QString,SyncDirection)

#include <memory>

#include "core/seam.h"

class QDialog;
class QWidget;
class WidgetController;

class setup_folder_pages {
public:
    virtual ~setup_folder_pages() = default;
    // The controller has no QObject parent; its widget is a child of `parent`.
    virtual WidgetController* createFolderSelection(QWidget* parent) = 0;
    virtual QDialog* createSyncPriorityDialog(QWidget* parent) = 0;
};
