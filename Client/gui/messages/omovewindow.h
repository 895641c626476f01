#pragma once

// Asks what to do when a synced folder holding many items is moved out of the synced area:
// move it (copy, then delete the original), copy it (keep the original), or cancel. Requests
// that come while the dialog is open, within two seconds of the one that opened it, get the
// same answer when it closes. Escape or the title bar's cross count as cancel.

#include "gui/messages/move_request_queue.h"

#include <QDialog>

#include <list>
#include <string>

class OMoveWindow : public QDialog {
    Q_OBJECT

public:
    enum choice { no_choice = 0, move_folder = 1, copy_folder = 2, cancelled = 3 };

    // paths: the folder to move first, then its new place (UTF-8).
    OMoveWindow(int taskId, std::list<std::string> paths, QWidget* parent = nullptr);

    // Shows the dialog modally, or queues the request behind the open one; then applies the
    // answer to the requests that waited. A request without both paths is logged and dropped.
    void processRequest();
    int exec() override;
    void reject() override;

    // The recursive copy of the move and copy answers (see folder_copy.h).
    static bool copyDirectory(const std::string& source, const std::string& destination);
    // Applies this window's answer to the pair it holds.
    void applyLastChoice();

    static move_request_queue& requests();
    int answer() const { return answer_; }

private slots:
    void cancel_button_clicked();
    void duplicate_button_clicked();
    void move_button_clicked();

private:
    void buildForm();
    void moveFolder();
    void copyFolder();
    void logChoice(int choice);

    std::list<std::string> paths_;
    int task_id_;
    std::string source_;
    std::string destination_;
    int answer_ = no_choice;
};
