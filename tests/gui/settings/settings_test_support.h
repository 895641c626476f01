#pragma once

// Pieces shared by the settings windows' tests: an answer for the credential dialog of the
// configuration lock, and message windows that record what they were asked and answer as told.

#include "core/seam.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/configlock.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace settings_test {

// Fills the next credential dialog that opens and accepts it (or rejects it with `accept`
// false). `seen` tells whether one opened.
class credential_answer {
public:
    credential_answer(std::string user, std::string password, bool accept = true)
        : user_(std::move(user)), password_(std::move(password)), accept_(accept) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    bool seen() const { return seen_; }

private:
    void answer() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* user = dialog->findChild<QLineEdit*>(ConfigLock::user_field_name);
        auto* password = dialog->findChild<QLineEdit*>(ConfigLock::password_field_name);
        if (!user || !password) return;
        seen_ = true;
        timer_.stop();
        user->setText(QString::fromStdString(user_));
        password->setText(QString::fromStdString(password_));
        if (accept_)
            dialog->accept();
        else
            dialog->reject();
    }

    std::string user_;
    std::string password_;
    bool accept_;
    bool seen_ = false;
    QTimer timer_;
};

// Answers every message window that opens modally while it lives (Accept or Escape) and keeps
// the texts they showed.
class message_answer {
public:
    explicit message_answer(bool accept) : accept_(accept) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    std::vector<QString> texts;

private:
    void answer() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "MessageBox" || !dialog->isVisible()) return;
        auto* message = dialog->findChild<QLabel*>("message");
        texts.push_back(message ? message->text() : QString());
        if (accept_)
            dialog->accept();
        else
            dialog->reject();
    }

    bool accept_;
    QTimer timer_;
};

}  // namespace settings_test
