#pragma once

// The older modal window of a deposit link on one synced folder: a link through which others
// upload files into the folder. It asks for the link, shows its address and the folder, and
// lets the user copy, mail or open it, change its key and expiry date and delete it. Its
// creation goes through the engine's look-up of the folder, which makes no link, so the window
// ends with its creation error; the rest serves a record once one exists.

#include "gui/sharing/legacy_link_records.h"
#include "gui/sharing/legacy_link_window.h"

#include <memory>
#include <string>

class TessalyDateEdit;

class ulink_window : public LegacyLinkWindow {
    Q_OBJECT

public:
    ulink_window(QWidget* parent, int task_id, const std::string& local_folder, const std::string& base_address);
    ~ulink_window() override;

    int exec() override;
    // The creation alone, without running the window (the window then shows its result).
    void start_creation();

    const std::string& key() const { return key_; }
    const UlinkRecord* record() const { return record_.get(); }

protected:
    // The creation job, on a pool thread: true with the record set when a link was made.
    virtual bool create_record(std::unique_ptr<UlinkRecord>& record);
    // The update job: the platform's status for the change (200 on success, 0 without answer).
    virtual int update_record(const UlinkRecord& record, const LinkOptions& options);
    void set_controls_enabled(bool enabled) override;
    void start_update() override;
    void start_deletion() override;

private slots:
    void creation_finished();
    void delete_button_clicked();
    void deletion_finished();
    void save_button_clicked();
    void update_finished();
    void send_by_mail_button_clicked();

private:
    void show_link();
    void show_error(const QString& text);

    int task_id_;
    std::string local_folder_;
    std::string base_address_;
    std::string key_;
    std::unique_ptr<UlinkRecord> record_;
    LinkOptions pending_;
    bool creation_succeeded_ = false;
    bool update_succeeded_ = false;
    int update_status_ = 0;
    bool expiry_chosen_ = false;

    TessalyDateEdit* validity_ = nullptr;
    TessalyLineEdit* key_field_ = nullptr;
};
