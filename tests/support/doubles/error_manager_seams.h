/*
 * Lets a test check what was asked of the error manager's surroundings, and in which order. A test
 * creates an all, scripts the doubles through its pointers and calls install(); the doubles that
 * journal hold references to the one journal in all, while configuration just hands back its
 * public fields. Platform and registry guard their scripted answers with a mutex of their own and
 * journal a call before taking it, so that mutex and the journal's are not held together. The all
 * object must outlive any use of its doubles, since they refer to its journal without owning it.
 */
#pragma once

// Doubles of the services the error manager reaches through seams: each answers from what the
// test scripted and writes every call, in order, to one shared journal.

#include "core/platform_queries.h"
#include "core/seam.h"
#include "core/session_control.h"
#include "core/sync_configuration.h"
#include "core/sync_event_queue.h"
#include "core/sync_task_removal.h"
#include "core/sync_tree_registry.h"
#include "core/transfer_pause.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace seam_doubles {

// Calls of every double, in the order they happened, as short texts ("pause_all").
class journal {
public:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy, so a test can walk through it while other threads still add calls.
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Compares the whole text, arguments included: "quotas(5)" does not count "quotas(55)", and
    // after pause_all, resume_all, pause_all the count of "pause_all" is 2.
    std::size_t count(const std::string& call) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& c : calls) n += c == call ? 1 : 0;
        return n;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> calls;
};

// The platform's answers. A parent request can be held at a gate until the test opens it.
class platform : public platform_queries {
public:
    explicit platform(journal& j) : log(j) {}

    // Gives the same reply for any folder; the id shows up in the journal alone.
    quota_reply quotas(std::uint64_t folder_id) override {
        log.add("quotas(" + std::to_string(folder_id) + ")");
        std::lock_guard<std::mutex> lock(mutex);
        return quota;
    }
    std::optional<std::string> folder_name(std::uint64_t folder_id) override {
        log.add("folder_name(" + std::to_string(folder_id) + ")");
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = names.find(folder_id);
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    parent_reply file_parent(std::uint64_t file_id) override { return parent("file_parent", file_id); }
    parent_reply folder_parent(std::uint64_t folder_id) override {
        return parent("folder_parent", folder_id);
    }

    void set_quota(quota_reply reply) {
        std::lock_guard<std::mutex> lock(mutex);
        quota = std::move(reply);
    }
    void set_folder_name(std::uint64_t id, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        names[id] = name;
    }
    // Files and folders share this map, so file_parent(7) and folder_parent(7) get the same reply.
    // An id that was not set gets a default parent_reply.
    void set_parent(std::uint64_t id, parent_reply reply) {
        std::lock_guard<std::mutex> lock(mutex);
        parents[id] = reply;
    }
    // Parent requests wait until open_gate(); waiting() tells how many are held.
    void close_gate() {
        std::lock_guard<std::mutex> lock(mutex);
        gate_closed = true;
    }
    // Held requests recheck the gate when they wake, so one that has not woken before close_gate()
    // is called again stays held.
    void open_gate() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gate_closed = false;
        }
        changed.notify_all();
    }
    // Returns once at least n parent requests are waiting at the gate. There is no time limit: if
    // fewer arrive, the test hangs here. Call close_gate() before the requests start, since those
    // that find the gate open are not seen here. For example, with the gate closed and two threads
    // asking, wait_for_held(2) returns after the second has arrived.
    void wait_for_held(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held >= n; });
    }

private:
    // Serves both parent calls. With the gate open, the wait returns at once without releasing the
    // mutex, so held goes up and down again unseen by wait_for_held.
    parent_reply parent(const std::string& call, std::uint64_t id) {
        log.add(call + "(" + std::to_string(id) + ")");
        std::unique_lock<std::mutex> lock(mutex);
        ++held;
        // One condition variable serves both the test waiting for arrivals and the requests
        // waiting for the gate. That is why notify_all is needed: notify_one could wake a waiter
        // whose condition has not changed.
        changed.notify_all();
        changed.wait(lock, [&] { return !gate_closed; });
        --held;
        // Looked up after the gate opens, so a set_parent() made while the request is held still
        // decides its reply.
        const auto it = parents.find(id);
        return it == parents.end() ? parent_reply{} : it->second;
    }

    journal& log;
    std::mutex mutex;
    std::condition_variable changed;
    quota_reply quota;
    std::map<std::uint64_t, std::string> names;
    std::map<std::uint64_t, parent_reply> parents;
    bool gate_closed = false;
    int held = 0;
};

// Journals without acting. The flag is part of the text, so count() can tell "set_paused(true)"
// from "set_paused(false)".
class session : public session_control {
public:
    explicit session(journal& j) : log(j) {}
    void set_paused(bool paused) override { log.add(paused ? "set_paused(true)" : "set_paused(false)"); }
    void reset(bool sign_out) override { log.add(sign_out ? "reset(true)" : "reset(false)"); }

private:
    journal& log;
};

class transfers : public transfer_pause {
public:
    explicit transfers(journal& j) : log(j) {}
    void pause_all() override { log.add("pause_all"); }
    void resume_all() override { log.add("resume_all"); }

private:
    journal& log;
};

// Knows every element and path unless told to refuse one.
class registry : public sync_tree_registry {
public:
    explicit registry(journal& j) : log(j) {}

    bool file_path_by_id(int task_id, std::uint64_t id) override {
        return answer("file_path_by_id", task_id, std::to_string(id));
    }
    bool folder_path_by_id(int task_id, std::uint64_t id) override {
        return answer("folder_path_by_id", task_id, std::to_string(id));
    }
    bool remove_file(int task_id, std::uint64_t id) override {
        return answer("remove_file", task_id, std::to_string(id));
    }
    bool remove_by_path(int task_id, const std::string& path) override {
        return answer("remove_by_path", task_id, path);
    }
    bool forget_remote_element(int task_id, const std::string& path) override {
        return answer("forget_remote_element", task_id, path);
    }

    // Calls "name(task,what)" are refused from now on.
    void refuse(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        refused.insert(call);
    }

private:
    // Builds one text for both the journal and the refusal check: remove_file(3, 42) becomes
    // "remove_file(3,42)", which is exactly what refuse() must be given, with no space after the
    // comma. A refused call is journaled too, and it returns false.
    bool answer(const std::string& name, int task_id, const std::string& what) {
        const std::string call = name + "(" + std::to_string(task_id) + "," + what + ")";
        log.add(call);
        std::lock_guard<std::mutex> lock(mutex);
        return refused.count(call) == 0;
    }

    journal& log;
    std::mutex mutex;
    std::set<std::string> refused;
};

class event_queue : public sync_event_queue {
public:
    explicit event_queue(journal& j) : log(j) {}

    bool addRemoteEvent(const remote_event_request& e, bool check) override {
        // The labels, spaces and order are part of what a test compares, for example
        // "addRemoteEvent(type 1, option 0, event 7, target 5, parent 2, task 3, check)".
        log.add("addRemoteEvent(type " + std::to_string(e.type) + ", option " + std::to_string(e.option) +
                ", event " + std::to_string(e.event_id) + ", target " + std::to_string(e.target_id) +
                ", parent " + std::to_string(e.parent_id) + ", task " + std::to_string(e.task_id) +
                (check ? ", check)" : ", no check)"));
        return accepting;
    }
    bool addLocalCreatedEvent(const std::string& path, int task_id) override {
        log.add("addLocalCreatedEvent(" + path + "," + std::to_string(task_id) + ")");
        return accepting;
    }

    // The answer of both add calls; when false, they are still journaled. It is read without a
    // lock, so set it before other threads use the queue.
    bool accepting = true;

private:
    journal& log;
};

class task_removal : public sync_task_removal {
public:
    explicit task_removal(journal& j) : log(j) {}
    void remove_sync_task(int task_id, const std::string& folder) override {
        log.add("remove_sync_task(" + std::to_string(task_id) + "," + folder + ")");
    }

private:
    journal& log;
};

// Has neither journal nor lock: its calls leave no trace, and its fields must be set before other
// threads read them. Callers get copies.
class configuration : public sync_configuration {
public:
    std::string base_url() override { return url; }
    std::vector<sync_task_entry> sync_tasks() override { return tasks; }

    std::string url = "https://files.example.test";
    std::vector<sync_task_entry> tasks;
};

// Every double of this header, installed in its seam.
struct all {
    // Must stay the first member: the initialisers below bind references to it, and members are
    // built in declaration order and destroyed in reverse.
    journal calls;
    std::shared_ptr<platform> platform_double = std::make_shared<platform>(calls);
    std::shared_ptr<session> session_double = std::make_shared<session>(calls);
    std::shared_ptr<transfers> transfers_double = std::make_shared<transfers>(calls);
    std::shared_ptr<registry> registry_double = std::make_shared<registry>(calls);
    std::shared_ptr<event_queue> queue_double = std::make_shared<event_queue>(calls);
    std::shared_ptr<task_removal> removal_double = std::make_shared<task_removal>(calls);
    std::shared_ptr<configuration> configuration_double = std::make_shared<configuration>();

    // Passes the seams the same objects the members point to, so a test can go on scripting
    // through the members after this call.
    void install() {
        seam<platform_queries>::install(platform_double);
        seam<session_control>::install(session_double);
        seam<transfer_pause>::install(transfers_double);
        seam<sync_tree_registry>::install(registry_double);
        seam<sync_event_queue>::install(queue_double);
        seam<sync_task_removal>::install(removal_double);
        seam<sync_configuration>::install(configuration_double);
    }
};

}  // namespace seam_doubles
