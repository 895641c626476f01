#pragma once

// The floor of a device-to-device first synchronisation through the platform: the requests the
// program makes per file, and no other work. Device A's side makes the folders and, in
// `transfers` at a time, checks each file (POST /api/sync/check) and sends it in one
// block-upload request; device B's side follows the platform's event stream (the waiting
// GET /api/sync/event/<n>) and, in `transfers` at a time, reads each new file
// (GET /api/file/<id>) and downloads it into its folder. Both sides run at once, each
// connection kept alive, as the program's are. The content, its MD5 and the upload streams
// are made before the clock; the folder names B needs come from A's side directly. Over HTTPS
// (a base URL of https://), the connections trust the emulator's certificate, `ca_file`.

#include "api/json_body_builder.h"
#include "transfers/blockshandler.h"

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// One file to send: where it goes (folder name below the top folder, file name) and its bytes.
struct floor_file {
    std::string folder, name, md5;
    std::string content;
};

class platform_floor {
public:
    platform_floor(std::string base_url, std::string ca_file, std::string token, std::int64_t root_id,
                   std::string down_dir, int transfers)
        : base_(std::move(base_url)), ca_file_(std::move(ca_file)), token_(std::move(token)), root_(root_id),
          down_(std::move(down_dir)), transfers_(transfers) {}

    // Sends every file through A's side and receives it on B's; empty when all went through,
    // else what failed. `top` is the top folder's name; `after_event` the last event before.
    std::string run(const std::string& top, const std::vector<floor_file>& files, long long after_event) {
        files_ = &files;
        std::thread events([&] { follow_events(after_event + 1, files.size()); });
        std::vector<std::thread> workers;
        for (int i = 0; i < transfers_; ++i) workers.emplace_back([&] { read_files(); });
        {
            connection a(*this);
            const std::optional<std::int64_t> made = a.make_folder(top, root_);
            if (!made) fail("cannot make " + top);
            else top_ = *made;
        }
        std::vector<std::thread> senders;
        for (int i = 0; i < transfers_; ++i) senders.emplace_back([&] { send_files(); });
        for (std::thread& t : senders) t.join();
        events.join();
        for (std::thread& t : workers) t.join();
        return error_;
    }

private:
    // A connection of its own, kept alive from request to request.
    class connection {
    public:
        explicit connection(platform_floor& floor) : floor_(floor), handle_(curl_easy_init()) {}
        ~connection() { curl_easy_cleanup(handle_); }
        connection(const connection&) = delete;
        connection& operator=(const connection&) = delete;

        // The status, with the reply's body in `reply`; 0 when the request did not go through.
        long call(const char* method, const std::string& path, const std::string& body, const char* type,
                  std::string& reply) {
            reply.clear();
            curl_easy_reset(handle_);
            curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + floor_.token_).c_str());
            headers = curl_slist_append(headers, "Expect:");
            if (type) headers = curl_slist_append(headers, (std::string("Content-Type: ") + type).c_str());
            const std::string url = floor_.base_ + path;
            curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
            curl_easy_setopt(handle_, CURLOPT_TCP_NODELAY, 1L);
            curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
            curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method);
            if (!floor_.ca_file_.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, floor_.ca_file_.c_str());
            if (std::string(method) != "GET") {
                curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            }
            // A side that failed ends the other's waiting request too.
            curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &connection::go_on);
            curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &floor_);
            curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &connection::collect);
            curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply);
            long status = 0;
            if (curl_easy_perform(handle_) == CURLE_OK) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
            curl_slist_free_all(headers);
            return status;
        }

        std::optional<std::int64_t> make_folder(const std::string& name, std::int64_t parent) {
            json_body_builder body;
            body.add_string("name", name);
            body.add_string("parent_id", std::to_string(parent));
            std::string reply;
            const long status = call("POST", "/api/folder", body.to_string(), "application/json", reply);
            if (status != 200 && status != 201) return std::nullopt;
            return object(reply)["id"].toVariant().toLongLong();
        }

    private:
        static int go_on(void* floor, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            return static_cast<platform_floor*>(floor)->failed_ ? 1 : 0;
        }

        static size_t collect(char* data, size_t size, size_t count, void* target) {
            static_cast<std::string*>(target)->append(data, size * count);
            return size * count;
        }

        platform_floor& floor_;
        CURL* handle_;
    };

    static QJsonObject object(const std::string& text) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    }

    void fail(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_.empty()) error_ = what;
        failed_ = true;
        ready_.notify_all();
    }

    // The id of the folder `name` below the top folder, made by the first sender that needs it.
    std::optional<std::int64_t> folder_id(connection& link, const std::string& name) {
        std::unique_lock<std::mutex> lock(folders_mutex_);
        if (const auto known = folder_ids_.find(name); known != folder_ids_.end()) return known->second;
        const std::optional<std::int64_t> made = link.make_folder(name, top_);
        if (made) {
            folder_ids_[name] = *made;
            std::lock_guard<std::mutex> names(mutex_);
            folder_names_[*made] = name;
        }
        return made;
    }

    void send_files() {
        connection link(*this);
        std::string reply;
        for (std::size_t i = next_send_++; i < files_->size() && !failed_; i = next_send_++) {
            const floor_file& file = (*files_)[i];
            const std::optional<std::int64_t> parent = folder_id(link, file.folder);
            if (!parent) return fail("cannot make " + file.folder);
            const std::string key = "floor-" + std::to_string(i);
            json_body_builder check;
            check.add_string("md5", file.md5);
            check.add_string("task", key);
            check.add_string("parentFolder", std::to_string(*parent));
            check.add_string("name", file.name);
            check.add_string("size", std::to_string(file.content.size()));
            if (link.call("POST", "/api/sync/check", check.to_string(), "application/json", reply) != 404)
                return fail("the pre-check of " + file.name + " did not find it new");
            const auto header = blockshandler::encode_upload_header(*parent, file.name, file.md5, file.content.size());
            if (!header) return fail("no upload header");
            std::string stream(header->begin(), header->end());
            // One added-block record: kind 0, position 0 (u64), the length (u32), the bytes; the end byte.
            stream.append(1 + 8, '\0');
            for (int shift = 24; shift >= 0; shift -= 8)
                stream += static_cast<char>((file.content.size() >> shift) & 0xff);
            stream += file.content;
            stream += static_cast<char>(0xff);
            const long status =
                link.call("PUT", "/api/sync/upload/" + key, stream, "application/octet-stream", reply);
            if (status != 200 && status != 201) return fail("the upload of " + file.name + " failed");
        }
    }

    void follow_events(long long first, std::size_t expected) {
        connection link(*this);
        std::string reply;
        std::size_t seen = 0;
        while (seen < expected && !failed_) {
            const long status = link.call("GET", "/api/sync/event/" + std::to_string(first), {}, nullptr, reply);
            if (status == 202) continue;
            if (status != 200) return fail("the event stream failed");
            const QJsonObject page = object(reply);
            const QJsonArray events = page["events"].toArray();
            for (const auto& value : events) {
                const QJsonObject event = value.toObject();
                first = std::max(first, event["id"].toVariant().toLongLong() + 1);
                if (event["type"].toString() != "Fichier" || event["action"].toString() != "NEW") continue;
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.push_back(event["id_cible"].toVariant().toLongLong());
                ++seen;
                ready_.notify_one();
            }
            if (page.contains("resume")) first = page["resume"].toVariant().toLongLong();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        events_over_ = true;
        ready_.notify_all();
    }

    void read_files() {
        connection link(*this);
        std::string reply;
        while (true) {
            std::int64_t id = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty() || events_over_ || failed_; });
                if (queue_.empty() || failed_) return;
                id = queue_.front();
                queue_.pop_front();
            }
            if (link.call("GET", "/api/file/" + std::to_string(id), {}, nullptr, reply) != 200)
                return fail("cannot read file " + std::to_string(id));
            const QJsonObject info = object(reply);
            std::string folder;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                folder = folder_names_[info["parent_id"].toVariant().toLongLong()];
            }
            const std::string name = info["name"].toString().toStdString();
            if (link.call("GET", "/api/file/" + std::to_string(id) + "/download", {}, nullptr, reply) != 200)
                return fail("cannot download " + name);
            const std::string where = down_ + "/" + folder;
            QDir().mkpath(QString::fromStdString(where));
            std::ofstream out(where + "/" + name, std::ios::binary | std::ios::trunc);
            out.write(reply.data(), static_cast<std::streamsize>(reply.size()));
            if (!out) return fail("cannot write " + name);
        }
    }

    std::string base_, ca_file_, token_;
    std::int64_t root_;
    std::string down_;
    int transfers_;
    const std::vector<floor_file>* files_ = nullptr;
    std::int64_t top_ = 0;
    std::atomic<std::size_t> next_send_{0};
    std::atomic<bool> failed_{false};
    std::mutex folders_mutex_;
    std::map<std::string, std::int64_t> folder_ids_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::map<std::int64_t, std::string> folder_names_;
    std::deque<std::int64_t> queue_;
    bool events_over_ = false;
    std::string error_;
};

}  // namespace bench
