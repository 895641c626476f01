#pragma once

// The share dialog's content: the objects to share (dropped or picked), a link tab that shows
// and copies the link, an e-mail tab that sends it to chosen recipients, and the options page
// (name, expiry, protection, receipt, unique download) slid in over them. It keeps a working
// copy of the link and reports every request of the user through signals; it never calls the
// platform itself.

#include "api/link_records.h"
#include "gui/sharing/recipiententry.h"
#include "gui/sharing/selectedusersowner.h"
#include "gui/sharing/sharelinkemailform.h"

#include <QColor>
#include <QDateTime>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>
#include <QVariantMap>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <vector>

class ConfigurationShareWidget;
class FileInfo;
class FolderInfo;
class LinkItemWidget;
class QCompleter;
class QLabel;
class QPushButton;
class QStringListModel;
class QTimer;
class SelectedUsersWidget;
struct accountinfos;
struct publicconfig;

// Rights values of the two access combo boxes; the option bits are added to them in the
// link's flags.
namespace share_flags {
constexpr ShareLinkEmail::Flags DownloadOnly = 1;
constexpr ShareLinkEmail::Flags PreviewOnly = 2;
constexpr ShareLinkEmail::Flags PreviewAndDownload = 4;
constexpr ShareLinkEmail::Flags Modify = 8;
constexpr ShareLinkEmail::Flags PasswordProtection = 0x10;
constexpr ShareLinkEmail::Flags SmsProtection = 0x20;
constexpr ShareLinkEmail::Flags DownloadNotification = 0x40;
constexpr ShareLinkEmail::Flags SingleDownload = 0x80;
}  // namespace share_flags

// Shows the current text of a combo box aligned right.
class RightAlignDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class ShareLinkEmailWidget : public QWidget, public SelectedUsersOwner {
    Q_OBJECT

public:
    // `config` (may be null) is read for the key length only and not kept.
    ShareLinkEmailWidget(QWidget* parent, const publicconfig* config);
    ~ShareLinkEmailWidget() override;

    // One row per object; nothing of the node is kept but its values (null is ignored).
    void addFile(const FileInfo* file, const QString& localPath);
    void addFolder(const FolderInfo* folder, const QString& localPath);
    // Sets the link's expiry at once and shows it on the options page.
    void setExpirationDate(const QDateTime& dateTime);
    // Writes a password into the options page's field (a generated one).
    void setPassword(const QString& password);
    // The corner notice after a copy or a send. It closes no window: the controller closes its
    // own dialog after a success and keeps it open after a failure.
    void showToast(const QString& text, const QColor& colour);

    // The link of a share key on the configured platform: base address, "/", "#share/", key.
    static QString shareUrl(const QString& key);
    // An SVG resource drawn at a size in one colour, keeping its transparency; null when the
    // resource cannot be opened.
    static QPixmap colorizeSvg(const QString& path, const QColor& colour, int width, int height);

    // E-mail side.
    void initEmailBody(const accountinfos* account);
    bool isSelectedUsersShown() const override;
    bool phoneNumbersRequired() const override;
    void setPhone(const QString& email, const QString& phone) override;
    void updateSendButton() override;

    // Test knobs: what a copy or a send would carry now, the link shown, and the options page.
    ShareLinkEmail workingLink() const { return link_; }
    QString linkText() const;
    ConfigurationShareWidget* optionsPage() const { return optionsPage_; }

    const ShareLinkEmailForm& form() const { return form_; }

    // Rights value of the link tab's current choice (PreviewAndDownload when unknown), and
    // the flags a link made now carries: that value plus the chosen option bits.
    ShareLinkEmail::Flags currentRightsValue() const;
    ShareLinkEmail::Flags currentFlags() const;

public slots:
    void updateCompleter(QMap<int, QVariantMap> usersData);
    void updatePhoneNumbers(QVector<QWidget*> userItems) override;

signals:
    void linkCopyRequested(ShareLinkEmail link, QString url);
    void emailSendRequested(ShareLinkEmail link, QString url, std::vector<ShareLinkEmail::Recipient> recipients);
    void userSearchRequested(QString query);
    void randomPasswordRequested();
    void saveRequested(ShareLinkEmail& link);
    void cancel();
    void fileRemoved(qulonglong id);
    void folderRemoved(qulonglong id);
    void newFileAdded(QString path);
    void newFolderAdded(QString path);
    void accessComboBoxChanged(QString text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void adjustButtonSize();
    void requestLinkCopy();
    void requestEmailSend();
    void refreshUrl();
    void fitWindowToContents();
    void selectFile();
    void selectFolder();
    void onConfigureButtonClicked(int buttonId);
    void onMoveBackClicked();
    void onReturnToEmailWidgetClicked();
    void handleShareNameChanged(const QString& text);
    void handleExpirationDateTimeChanged(const QDateTime& dateTime);
    void handleDownloadNotificationToggled(bool checked);
    void handleSingleDownloadToggled(bool checked);
    void handleProtectionToggled(bool checked);
    void handlePasswordProtectionToggled(bool checked);
    void handleSmsProtectionToggled(bool checked);
    void handlePasswordChanged(const QString& text);
    void onEmailReceiversTextChanged(const QString& text);
    void onCompleterActivated(const QString& text);
    void showSelectedUsersWidget();
    void removeDuplicateRecipients();
    void onScreenDpiChanged(qreal dpi);

private:
    struct PendingOptions {
        QString name;
        QString password;
        QDateTime expiration;
        bool downloadNotification = false;
        bool singleDownload = false;
        bool protection = false;
        bool passwordProtection = false;
        bool smsProtection = false;
    };

    // Link and objects.
    void fillRightsComboBox(QComboBox* box);
    void addObjectRow(qulonglong id, const QString& name, bool isFile, std::uint64_t size, bool canEdit,
                      const QString& localPath, bool disableModify);
    void handleObjectRemoved(qulonglong id);
    void setModifyAvailable(bool available);
    void fitConfigureButtonWidth(QToolButton* button);
    void slideIn(QWidget* page, const QRect& from);
    // Writes the pending options into the working link (flags, password, expiry...).
    void applyPendingOptions();

    // E-mail side.
    void setUpEmailSide();
    void requestUserSearch();
    void rebuildRecipientsRow();
    void removeRecipient(int index);

    ShareLinkEmailForm form_;
    ShareLinkEmail link_;
    PendingOptions pending_;
    int keyLength_ = 32;
    QMap<QString, int> rightsMap_;
    QMap<qulonglong, LinkItemWidget*> rows_;
    int rowCount_ = 0;
    QString pickerDirectory_;
    ConfigurationShareWidget* optionsPage_ = nullptr;
    SelectedUsersWidget* recipientsPanel_ = nullptr;

    // E-mail side state (the e-mail side may add members here).
    QCompleter* completer_ = nullptr;
    QStringListModel* completerModel_ = nullptr;
    QTimer* searchTimer_ = nullptr;
    QPushButton* forwardButton_ = nullptr;
    QLabel* smsInfoLabel_ = nullptr;
    QSet<QString> chosenEmails_;
    QVector<RecipientEntry> recipients_;
    std::vector<ShareLinkEmail::Recipient> sendList_;
};

// The records travel in signals (and through queued connections to the controller).
Q_DECLARE_METATYPE(ShareLinkEmail)
Q_DECLARE_METATYPE(std::vector<ShareLinkEmail::Recipient>)
