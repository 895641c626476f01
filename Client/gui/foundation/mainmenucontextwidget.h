#pragma once

// The user panel of the tray popup: avatar, name, e-mail, and the entries pause or resume,
// settings, errors, help and quit.

#include "gui/foundation/customwidget.h"

class QFrame;
class QLabel;
class QPushButton;

class MainMenuContextWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit MainMenuContextWidget(QWidget* parent);

    void setIdentity(const QString& name, const QString& mail);
    // Drawn only when the user has no profile picture.
    void setInitialsAvatar(const QString& initials);
    void resetPauseButton();
    // Shown as "Resume" with the flag set.
    void setPausedEntry();
    // The help entry, there only where the installation names a support site.
    void setHelpOffered(bool offered);

    QLabel* nameLabel() const { return name_; }
    QLabel* mailLabel() const { return mail_; }

    // Test knobs: the parts of this widget its tests drive.
    QLabel* iconLabel() const { return icon_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* errorsButton() const { return errors_; }

signals:
    void pauseButtonClicked();
    void settingButtonClicked();
    void errorsButtonClicked();
    void helpButtonClicked();
    void quitButtonClicked();

public slots:
    void onPauseButtonClicked();

private:
    QPushButton* help_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* mail_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* errors_ = nullptr;
    bool paused_ = false;
};

// The initials avatar: white square, black disc, white initials, drawn at 300 x 300.
QPixmap initials_avatar(const QString& initials, const QFont& base, int disc_offset, int disc_size, int points);
