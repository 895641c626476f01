#pragma once

// Runs one upload-link dialog from start to end: it opens the dialog, has the platform make a
// deposit link on the folder and shows it, copies it, opens an e-mail carrying it, and saves a
// new expiry date. One controller per open dialog; it deletes itself when its dialog finishes.

#include "api/link_records.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

class UploadLinkWidget;

class UploadLinkController : public QObject {
    Q_OBJECT

public:
    // Callable from any thread: the dialog opens on the GUI thread.
    static void open(const QString& localFolder);
    explicit UploadLinkController(const QString& localFolder);
    ~UploadLinkController() override;

    // The last component of a path ("" for a drive root or "/").
    static QString folderName(const QString& path);
    // A notice in the corner of the screen under the mouse, gone after 3 s.
    static void showToast(const QString& text, const QColor& background);

    const UploadLink& link() const { return link_; }
    UploadLinkWidget* widget() const;

signals:
    void starting();
    void loading();

private slots:
    void openDialog();
    void generateLink();
    void save(UploadLink link);
    void copyLinkToclipboard(QString url);
    void sendEmail(QString platform, QString url);
    void deleteLink();

private:
    QPointer<UploadLinkWidget> widget_;
    UploadLink link_;
};
