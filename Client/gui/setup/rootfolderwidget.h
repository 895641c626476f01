#pragma once

// Page 1 of the setup: where the local sync folder will be, a button to choose another one and
// the button that leads to the remote folder selection.

#include "gui/foundation/customwidget.h"

class QLabel;
class QPushButton;

class RootFolderWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit RootFolderWidget(QWidget* parent);

    // Test knobs: the parts of this widget its tests drive.
    QLabel* pathLabel() const { return folderPath; }
    QPushButton* changeButton() const { return rootFolderBtn; }
    QPushButton* selectionButton() const { return folderSelectionBtn; }

signals:
    void rootFolderButtonClicked();
    void folderSelectionButtonClicked();

public slots:
    void setRootPath(QString rootPath);

private:
    QLabel* folderPath;
    QPushButton* rootFolderBtn;
    QPushButton* folderSelectionBtn;
};
