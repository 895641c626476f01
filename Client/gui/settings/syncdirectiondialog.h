#pragma once

// Asks how the first synchronisation of a task whose local folder is not empty treats the two
// sides: merge them, let the platform win, let the computer win, or, in superuser mode only,
// import or export. The caller runs it modally and reads `direction`.

#include <QDialog>

#include <string>

class QPushButton;
class QRadioButton;

class SyncDirectionDialog : public QDialog {
    Q_OBJECT

public:
    // The answers; `none` when the dialog was cancelled or closed.
    enum answer { none = 0, merge = 1, remote = 2, local = 3, import_data = 4, export_data = 5 };

    // In repair mode the cancel button offers not to repair the task.
    SyncDirectionDialog(const std::string& taskPath, QWidget* parent, bool repairMode);

    int direction() const { return direction_; }

    QRadioButton* remoteChoice() const { return remote_; }
    QRadioButton* localChoice() const { return local_; }
    QRadioButton* mergeChoice() const { return merge_; }

    // Test knobs: the parts of this widget its tests drive.
    QRadioButton* importChoice() const { return import_; }
    QRadioButton* exportChoice() const { return export_; }

    QPushButton* acceptButton() const { return accept_; }
    QPushButton* cancelButton() const { return cancel_; }

public slots:
    void validate();
    void remoteClicked();
    void localClicked();
    void biClicked();
    void importClicked();
    void exportClicked();

private:
    void checkOnly(QRadioButton* choice);

    QRadioButton* remote_;
    QRadioButton* local_;
    QRadioButton* merge_;
    QRadioButton* import_;
    QRadioButton* export_;
    QPushButton* accept_;
    QPushButton* cancel_;
    int direction_ = none;
};
