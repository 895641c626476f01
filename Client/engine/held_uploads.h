#pragma once

// Uploads of edits whose answer this process has not seen. The platform may hold a request and
// land it after the process that sent it has ended (killed, crashed, cut off): that content then
// goes over whatever another writer sent meanwhile, and no check after the upload runs. Each
// upload of an edit is written down before its content is sent, and struck off once answered;
// what an ended process left is looked for in the file's version list whenever the platform
// reports a change of the file, until its upload has landed, then the content it went over comes down beside the file as after any upload.
//
// Kept in "held_uploads.json" of the configuration folder, rewritten by a rename: a killed
// process leaves it whole (a power cut may lose the last records). An upload not seen landing
// within ten minutes is forgotten: the platform lands a request it has read whole, or not at all. Cost: one small file rewrite when an edit is sent and when
// it is answered; a check reads one version list per record left, only when the platform reports
// a change of its file (the landing of an upload is one).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class apifunctions;

struct held_upload {
    int task_id = 0;
    std::int64_t file_id = 0;
    std::string path;
    std::string started_md5;  // the synced content the edit started from
    std::string sent_md5;
    std::int64_t started_at = 0;  // seconds since the epoch
    std::int64_t number = 0;
    bool left_by_ended_process = false;
    // Answered, but its versions could not be read after it: they are read at the next checks.
    bool landed = false;
    // The platform reported a change of the file since it was last looked at.
    bool due = false;
    // After a failed read, the next one waits until then.
    std::chrono::steady_clock::time_point retry_at{};
    int failed_reads = 0;
};

class held_uploads {
public:
    static held_uploads& instance();

    // Before the content is sent; the record's number.
    std::int64_t begin(held_upload upload);
    // The platform answered the upload: its own check looks at what it went over, and at what
    // this process's earlier attempts at the same content may have left.
    void answered(std::int64_t number);
    // An answered upload whose versions could not be read: the checks read them until they can.
    void check_later(held_upload upload);
    // The platform answered with an error: it will not land that upload later.
    void refused(std::int64_t number);
    // Sent and not answered (the connection failed): the platform may still land it.
    void unanswered(std::int64_t number);
    // The platform reported a change of the file: its records are looked at by the next check.
    void platform_changed(std::int64_t file_id);
    // Every record no running upload of this process owns whose file changed is looked for among
    // its file's versions; those that landed or are too old are struck off.
    void check(apifunctions& api);
    // Whether a check has anything to look at.
    bool has_records();
    // The checks start once the engine runs: before, the platform cannot be asked.
    void set_engine_running(bool running);

    // Test knob: another file (the records are read from it again) and another age limit.
    void use_store(const std::string& path, std::chrono::seconds age_limit);

    held_uploads();

private:
    // The store of the configuration folder in use: a new folder brings its own records.
    void follow_store_locked();
    void load_locked();
    void save_locked() const;
    void strike_locked(std::int64_t number);
    // The record's next read waits a pause that grows with its failures.
    void read_failed(std::int64_t number);

    std::mutex mutex_;
    std::string store_path_;
    std::string followed_data_folder_;  // the data folder store_path_ was resolved under
    bool store_chosen_ = false;
    std::chrono::seconds age_limit_{600};
    std::vector<held_upload> records_;
    std::set<std::int64_t> running_;
    std::int64_t next_number_ = 1;
    bool engine_running_ = false;
};
