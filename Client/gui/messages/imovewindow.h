#pragma once

// Asks what to do with the move of a large number of items: move them from the client, move
// them on the platform's web site, or cancel. Requests that come while the dialog is open, within
// two seconds of the one that opened it, are answered with the same choice when it closes.
// Escape or the title bar's cross count as cancel.

#include "gui/messages/move_request_queue.h"

#include <QDialog>

#include <list>
#include <string>

class QLabel;
class QPushButton;

class IMoveWindow : public QDialog {
    Q_OBJECT

public:
    enum choice { no_choice = 0, move_locally = 1, move_on_web = 2, cancelled = 3 };

    // paths: the source first, then the destination (UTF-8). Neither reads the paths nor shows
    // the window.
    IMoveWindow(int taskId, std::list<std::string> paths, QWidget* parent = nullptr);

    // Shows the dialog modally, or queues the request behind the open one; then applies the
    // answer to the requests that waited behind it. A request without a source and a
    // destination is logged and dropped.
    void processRequest();
    int exec() override;
    // Escape is cancel.
    void reject() override;

    // The requests shared by every window of this kind.
    static move_request_queue& requests();
    int answer() const { return answer_; }

private slots:
    void cancel_button_clicked();
    void web_button_clicked();
    void move_button_clicked();

private:
    void buildForm();
    void moveLocally();
    void replay(int choice);
    void logChoice(int choice);

    std::list<std::string> paths_;
    int task_id_;
    std::string source_;
    std::string destination_;
    int answer_ = no_choice;
};
