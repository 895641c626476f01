#pragma once

// Pieces shared by the tests of the user and folders tabs: answers for the older message box
// and for the folder dialog, and a remote folder chooser that answers as told.

#include "gui/settings/remote_folder_chooser.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace legacy_tasks_test {

// Polls for a modal dialog of the wanted kind and lets `act` answer it; returns true when the
// dialog was handled (the poll then stops unless `keep` says otherwise).
class modal_poll {
public:
    explicit modal_poll(std::function<bool(QDialog*)> act) : act_(std::move(act)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible() && act_(dialog)) ++handled_;
        });
        timer_.start();
    }
    int handled() const { return handled_; }

private:
    std::function<bool(QDialog*)> act_;
    QTimer timer_;
    int handled_ = 0;
};

// Answers every older message box (Accept or Cancel) and keeps the texts they showed.
class box_answer {
public:
    explicit box_answer(bool accept)
        : poll_([this, accept](QDialog* dialog) {
              if (dialog->objectName() != "TessalyMessageBox") return false;
              auto* text = dialog->findChild<QLabel*>("MessageBoxText");
              texts.push_back(text ? text->text() : QString());
              if (accept)
                  dialog->accept();
              else
                  dialog->reject();
              return true;
          }) {}
    std::vector<QString> texts;

private:
    modal_poll poll_;
};

// Answers the folder dialog with a folder, or cancels it when the folder is empty.
class folder_answer {
public:
    explicit folder_answer(QString folder)
        : poll_([folder](QDialog* dialog) {
              auto* files = qobject_cast<QFileDialog*>(dialog);
              if (!files) return false;
              if (folder.isEmpty()) {
                  files->reject();
                  return true;
              }
              files->setDirectory(folder);
              if (auto* name = files->findChild<QLineEdit*>("fileNameEdit")) name->setText(folder);
              QMetaObject::invokeMethod(files, "accept");
              return true;
          }) {}
    int shown() const { return poll_.handled(); }

private:
    modal_poll poll_;
};

// A remote folder chooser that answers from a list, one answer per call, and records what it
// was asked. A nested event loop stands for the chooser's own modal loop, so that a second
// click can arrive while it is open.
class scripted_chooser : public remote_folder_chooser {
public:
    std::optional<remote_folder_choice> choose(QWidget* parent, const apifunctions&) override {
        ++calls;
        parents.push_back(parent);
        if (during_choice) during_choice();
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<std::optional<remote_folder_choice>> answers;
    std::function<void()> during_choice;
    std::vector<QWidget*> parents;
    int calls = 0;
};

}  // namespace legacy_tasks_test
