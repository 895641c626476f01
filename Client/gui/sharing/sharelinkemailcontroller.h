#pragma once

// Runs one share dialog from start to end: it finds the platform objects behind the local
// paths in the synced trees, asks the platform whether the user may edit them, builds the
// dialog around the share widget, has the platform make the share when the user copies the link
// or sends it by e-mail, and searches the platform's users for the recipient field on a thread
// of its own. One controller per open dialog; it deletes itself when its dialog finishes.
//
// The controller keeps its own copies of the nodes it shows (the synced trees change while the
// dialog is open) and writes the edit right only on those copies.

#include "api/link_records.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <set>
#include <vector>

class QThread;
class ShareLinkEmailWidget;

// The context of the user search, living on the controller's search thread.
class UsersInfoWorker : public QObject {
    Q_OBJECT

signals:
    void usersInfoFetched(QMap<int, QVariantMap> usersData);
};

class ShareLinkEmailController : public QObject {
    Q_OBJECT

public:
    // Callable from any thread: the objects are looked up and the dialog opens on the GUI thread.
    static void open(const QStringList& localPaths);
    explicit ShareLinkEmailController(const QStringList& localPaths);
    ~ShareLinkEmailController() override;

    ShareLinkEmailWidget* widget() const;
    const ShareLinkEmail& link() const { return link_; }
    const std::vector<std::unique_ptr<FileInfo>>& fileNodes() const { return fileNodes_; }
    const QList<qulonglong>& folderIds() const { return folderIds_; }

    // Test knobs: the parts of this widget its tests drive.
    QThread* searchThread() const { return workerThread_; }

signals:
    void starting();
    void loading();
    void usersInfosRequested(QString query);
    void usersDataFetched(QMap<int, QVariantMap> usersData);

private slots:
    void generatePassword();
    void copyLinkToclipboard(ShareLinkEmail link, QString url);
    void sendLinkByEmail(ShareLinkEmail link, QString url, std::vector<ShareLinkEmail::Recipient> recipients);
    void save(ShareLinkEmail& link);
    void openDialog();
    void deleteLink();
    void removeFile(qulonglong id);
    void removeFolder(qulonglong id);
    void addNewFile(QString path);
    void addNewFolder(QString path);
    void handleUsersInfoFetched(QMap<int, QVariantMap> usersData);

public slots:
    void requestUsersInfos(QString query);

private:
    void addFile(const QString& localPath);
    void addFolder(const QString& localPath);
    void addInitialPaths();
    void closeDialog();
    void refreshItems();
    std::vector<const FileInfo*> chosenFiles() const;
    std::vector<std::int64_t> chosenFolders() const;

    QStringList initialPaths_;
    QList<qulonglong> folderIds_;
    std::vector<std::unique_ptr<FolderInfo>> folderNodes_;
    std::vector<std::unique_ptr<FileInfo>> fileNodes_;
    std::set<qulonglong> shownFileIds_;
    std::set<qulonglong> shownFolderIds_;
    std::map<qulonglong, QString> filePaths_;
    std::map<qulonglong, QString> folderPaths_;
    ShareLinkEmail link_;
    QPointer<ShareLinkEmailWidget> widget_;
    QThread* workerThread_ = nullptr;
    UsersInfoWorker* worker_ = nullptr;
};
