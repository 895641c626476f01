#pragma once

// The question the setup asks when the chosen local folder already holds something: merge the
// two sides, let the platform win, or let the computer win. The one dialog serves every
// request: accepting or cancelling (Escape included) only hides it, and it keeps the last choice.

#include "gui/setup/folder_selection_types.h"

#include <QDialog>
#include <QString>

class QCloseEvent;
class QLabel;
class QPushButton;
class QRadioButton;

class SyncPriorityDialog : public QDialog {
    Q_OBJECT

public:
    explicit SyncPriorityDialog(QWidget* parent, Qt::WidgetAttribute attribute = Qt::WA_DeleteOnClose);

signals:
    void prioritySelected(const QString& rootPath, SyncDirection syncDirection);

public slots:
    void show(const QString& path);
    // Escape and the window system's close: hidden like Cancel, so the dialog stays for the
    // next request even with delete-on-close set.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void accept() override;

private:
    QString path_;
    QLabel* path_label_ = nullptr;
    QRadioButton* merge_choice_ = nullptr;
    QRadioButton* remote_choice_ = nullptr;
    QRadioButton* local_choice_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* accept_button_ = nullptr;
};
