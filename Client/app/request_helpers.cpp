/*
 * Helpers that share no state with one another. The password request and its answer travel through
 * the message dispatcher, which is polled until an answer or the deadline comes. The link look-up
 * goes from local path to remote id through the folder tree registry, then compares MD5 digests
 * with the versions the API returns.
 */
#include "app/request_helpers.h"

#include "api/apifunctions.h"
#include "core/digests.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"

#include <thread>

bool path_iterator_is_last(boost::filesystem::path::iterator it, const boost::filesystem::path& p) {
    if (it == p.end()) return false;
    // The iterator came by value, so advancing it here leaves the caller's where it was.
    return ++it == p.end();
}

bool ask_gui_password_reset(std::chrono::milliseconds timeout) {
    auto request = std::make_unique<msgdispatch::message>();
    request->set(MSG_RESET_PASSWD, 1);
    msgdispatch::instance()->send(std::move(request));
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The mailbox is read before the clock, so even a timeout of zero looks once for an
        // answer.
        auto answers = msgdispatch::instance()->fetch_messages(MSG_RESET_PASSWD_RESP);
        if (!answers.empty()) return answers.front()->get<bool>(MSG_RESET_PASSWD_RESP);
        if (std::chrono::steady_clock::now() >= give_up) {
            logger::instance()->log("[APP] Pas de reponse de l'interface a la demande de mot de passe", loglevel::warn);
            return false;
        }
        // The GUI answers from its 500 ms poll at best: no need to spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool resolve_link_targets(const std::vector<std::string>& local_paths, int task_id, apifunctions& api,
                          std::vector<std::int64_t>& version_ids) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    const std::string root = registry->root_path(task_id);
    if (root.empty()) return false;
    // Cleared only once the task's root is known: for an unknown root the caller's list keeps its
    // old content.
    version_ids.clear();
    for (const std::string& path : local_paths) {
        std::uint8_t error = 0;
        // A path that fails a step is skipped and the others still count, so true does not mean
        // that every path was resolved.
        if (!genericfilesystem::is_regular_file_utf8(path, &error) || error) continue;
        if (is_ignored_path_local(path, root, true)) continue;
        const std::int64_t id = registry->id_by_path(task_id, path, true, false, local_tree_index);
        if (id == 0) continue;
        auto versions = api.get_file_versions(id);
        if (!versions.second) continue;
        const std::string digest = md5_of_file(path);
        if (digest.empty()) continue;
        for (const auto& version : *versions.second) {
            if (version->hash != digest) continue;
            // The first version with the same digest ends the search, even when its id is 0 and
            // nothing is added.
            if (version->id != 0) version_ids.push_back(version->id);
            break;
        }
    }
    return !version_ids.empty();
}

bool lookup_remote_folder_of_path(const std::string&, int) { return false; }
