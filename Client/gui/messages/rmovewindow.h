#pragma once

// The notice that moving a folder was refused for lack of rights, with one OK button. The
// request's task and paths are not shown.

#include <QDialog>

#include <list>
#include <string>

class QLabel;
class QPushButton;

class RMoveWindow : public QDialog {
    Q_OBJECT

public:
    RMoveWindow(int taskId, std::list<std::string> paths, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    QPushButton* okButton() const { return ok_; }

private:
    QLabel* text_;
    QPushButton* ok_;
};
