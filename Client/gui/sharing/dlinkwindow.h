#pragma once

// The older modal window of a download link on synced files: it asks for the link, shows its
// address and the files it covers, and lets the user copy, mail or open it, change its options
// and delete it. The platform has no download-link call, so a creation never yields a record
// and the window ends with its creation error; the rest serves a record once one exists.

#include "gui/sharing/legacy_link_records.h"
#include "gui/sharing/legacy_link_window.h"

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QVBoxLayout;
class TessalyDateEdit;

class DlinkWindow : public LegacyLinkWindow {
    Q_OBJECT

public:
    DlinkWindow(QWidget* parent, int task_id, const QStringList& local_paths, const std::string& base_address);
    ~DlinkWindow() override;

    // Starts the creation, then runs the window: accepted after Copy or Mail, rejected after a
    // failed creation or a deletion.
    int exec() override;
    // The creation alone, without running the window (the window then shows its result).
    void start_creation();

    const std::string& key() const { return key_; }
    const std::vector<std::unique_ptr<DlinkRecord>>& records() const { return records_; }

protected:
    // The creation job, on a pool thread: true with the records filled when a link was made.
    virtual bool create_records(std::vector<std::unique_ptr<DlinkRecord>>& records);
    void set_controls_enabled(bool enabled) override;
    void start_update() override;
    void start_deletion() override;

private slots:
    void creation_finished();
    void delete_button_clicked();
    void deletion_finished();
    void save_button_clicked();
    void update_finished();
    void password_button_clicked();
    void send_by_mail_button_clicked();

private:
    void show_link();
    void show_error(const char* key);

    int task_id_;
    std::vector<std::string> local_paths_;
    std::string base_address_;
    std::string key_;
    std::vector<std::unique_ptr<DlinkRecord>> records_;
    LinkOptions pending_;
    bool update_succeeded_ = false;

    QGroupBox* files_box_ = nullptr;
    QVBoxLayout* files_list_ = nullptr;
    TessalyDateEdit* validity_ = nullptr;
    TessalyLineEdit* key_field_ = nullptr;
    TessalyLineEdit* password_field_ = nullptr;
    TessalyButton* password_button_ = nullptr;
    TessalyLineEdit* downloads_field_ = nullptr;
    QCheckBox* force_download_ = nullptr;
    QCheckBox* acknowledgment_ = nullptr;
    QCheckBox* last_version_ = nullptr;
};
