#pragma once

// Pieces shared by the settings windows' tests: an answer for the credential dialog of the
// configuration lock, and message windows that record what they were asked and answer as told.

#include "core/seam.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/configlock.h"

#include <QApplication>
#include <QDialog>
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

class recorded_boxes : public message_boxes {
public:
    bool run(const message_box_request& request) override {
        asked.push_back(request);
        return answer;
    }
    static std::shared_ptr<recorded_boxes> install(bool answer) {
        auto boxes = std::make_shared<recorded_boxes>();
        boxes->answer = answer;
        seam<message_boxes>::install(boxes);
        return boxes;
    }

    bool answer = false;
    std::vector<message_box_request> asked;
};

}  // namespace settings_test
