#pragma once

// The options page of the share dialog: name, expiry, protection by a password or an SMS
// code, download receipt and unique download. It keeps no record: every change is re-emitted
// as a signal, and the dialog pushes values back through the setters.

#include <QDateTime>
#include <QIcon>
#include <QWidget>

class QAbstractButton;
class QBoxLayout;
class QDateTimeEdit;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class ToggleButton;

class ConfigurationShareWidget : public QWidget {
    Q_OBJECT

public:
    explicit ConfigurationShareWidget(QWidget* parent);
    ~ConfigurationShareWidget() override;

    void setExpirationDate(const QDateTime& dateTime);
    void setGeneratePasswordIcon(const QIcon& icon);
    // Unique download is offered only for download-only shares.
    void setSingleDownloadAvailable(bool available);
    // The e-mail tab offers SMS protection, the link tab does not.
    void setSmsProtectionAvailable(bool available);
    // A value the dialog refuses when the user goes back; empty hides it.
    void showOptionsError(const QString& text);

    // Test knobs: the parts of this widget its tests drive.
    ToggleButton* protectionToggle() const { return protectionToggle_; }
    ToggleButton* downloadNotificationToggle() const { return downloadNotificationToggle_; }
    ToggleButton* singleDownloadToggle() const { return singleDownloadToggle_; }

signals:
    void shareNameChanged(QString name);
    void expirationDateChanged(QDateTime dateTime);
    void protectionToggled(bool enabled);
    void passwordProtectionToggled(bool enabled);
    void smsProtectionToggled(bool enabled);
    void downloadNotificationToggled(bool enabled);
    void singleDownloadToggled(bool enabled);
    void moveBackClicked();
    void randomPasswordRequested();
    void passwordChanged(QString password);

private slots:
    void onProtectionToggled(bool checked);
    void onPasswordProtectionToggled(bool checked);
    void onSMSProtectionToggled(bool checked);
    void openCalendar();

private:
    void buildForm();
    void retranslate();
    void hideProtectionOptions();
    void showProtectionOptions(bool smsAvailable);
    void relayoutProtection(QSizePolicy::Policy vertical);
    void fitButtonWidth(QAbstractButton* button);
    ToggleButton* replaceWithToggleButton(QPushButton* button);

    bool smsAvailable_ = false;
    // Until the user picks a mode, the password is the one offered first.
    bool passwordChosen_ = true;
    bool passwordRadioConnected_ = false;
    bool smsRadioConnected_ = false;
    ToggleButton* protectionToggle_ = nullptr;
    ToggleButton* downloadNotificationToggle_ = nullptr;
    ToggleButton* singleDownloadToggle_ = nullptr;

    QVBoxLayout* verticalLayoutMain_ = nullptr;
    QPushButton* pushButtonMoveBack_ = nullptr;
    QLabel* labelOptionsError_ = nullptr;
    QLabel* labelName_ = nullptr;
    QLabel* labelNameInfo_ = nullptr;
    QLineEdit* lineEditName_ = nullptr;
    QLabel* labelExpirationDate_ = nullptr;
    QLabel* labelExpirationInfo_ = nullptr;
    QDateTimeEdit* dateTimeEditExpirationDate_ = nullptr;
    QPushButton* pushButtonOpenCalendar_ = nullptr;
    QFrame* frameProtection_ = nullptr;
    QLabel* label4_ = nullptr;
    QPushButton* pushButtonProtection_ = nullptr;
    QHBoxLayout* horizontalLayoutProtectionOptions_ = nullptr;
    QRadioButton* radioButtonPasswordProtection_ = nullptr;
    QRadioButton* radioButtonSMSProtection_ = nullptr;
    QLabel* label_ = nullptr;
    QLineEdit* lineEditPassword_ = nullptr;
    QPushButton* pushButtonGeneratePassword_ = nullptr;
    QLabel* labelPasswordInfo_ = nullptr;
    QLabel* label5_ = nullptr;
    QPushButton* pushButtonDownloadNotification_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label6_ = nullptr;
    QPushButton* pushButtonSingleDownload_ = nullptr;
    QLabel* labelSingleDownloadInfo_ = nullptr;
    QLabel* labelWarningDownloadOnly_ = nullptr;
};
