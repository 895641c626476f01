#pragma once

// Asks the user for the password again after the platform kept refusing the stored
// credentials. ACCEPT signs in again with the typed password (on a worker thread) and closes
// the dialog accepted once the platform took it; a refusal is shown in the dialog, which stays
// open. CHANGE USER, once confirmed, marks the next start as offline by choice and quits.
// Escape closes it rejected.

#include <QDialog>

#include <functional>

class QLabel;
class TessalyButton;
class TessalyLineEdit;
class configurationmanager;

class ChangePasswordModal : public QDialog {
    Q_OBJECT

public:
    ChangePasswordModal(configurationmanager* configuration, QWidget* parent = nullptr);

    // Runs the dialog with the window-focus listener stopped.
    int exec() override;

    TessalyButton* acceptButton() const { return accept_button_; }

    // Test knobs: the parts of this widget its tests drive.
    TessalyButton* changeUserButton() const { return change_user_button_; }
    TessalyLineEdit* passwordField() const { return password_; }
    QLabel* statusLabel() const { return status_; }
    bool changeUserChosen() const { return change_user_chosen_; }
    bool signInRunning() const { return running_; }

    // Test knob: what ends the application after a confirmed change of user (none: quit).
    static void setQuitAction(std::function<void()> action);

signals:
    // The sign-in started by ACCEPT has ended (whatever its outcome).
    void signInFinished();

private slots:
    void validate_clicked();
    void change_user_clicked();
    void onTextChanged(const QString& new_text);

private:
    void signInDone(int outcome);
    void setBusy(bool busy);

    TessalyButton* accept_button_ = nullptr;
    TessalyButton* change_user_button_ = nullptr;
    TessalyLineEdit* password_ = nullptr;
    QLabel* status_ = nullptr;
    configurationmanager* configuration_;
    bool change_user_chosen_ = false;
    bool running_ = false;
};
