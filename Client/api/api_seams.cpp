/*
 * Connects interfaces used by the lower layers to the platform client. The services that ask the
 * platform something make a local client, have session_copy fill it, and send their request with
 * that copy. session_copy itself goes through the session_client seam, whose implementation here
 * copies the session manager's client while a session is connected. Without one, no request is
 * sent and the caller gets a no-connection answer. The published configuration is separate shared
 * state with its own mutex.
 */
#include "api/api_seams.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/model/apiresponse.h"
#include "api/platform_configuration.h"
#include "api/session_client.h"
#include "core/platform_queries.h"
#include "core/seam.h"
#include "core/session_control.h"
#include "database/remote_folder_paths.h"
#include "filesystem/platform_folder_rights.h"

#include <mutex>

namespace {

// Guards only the pointer. The configuration behind it is const and shared, so a reader can go on
// using it after the lock is released, even when another one is published meanwhile.
std::mutex config_mutex;
std::shared_ptr<const publicconfig> kept_config;

// A copy of the signed-in session's client; false when there is no session.
bool session_copy(apifunctions& out) {
    const auto session = seam<session_client>::get();
    // An empty seam is treated like a missing session.
    return session && session->copy_client(out);
}

// The rights flag comes from the published configuration; folder rights are read with the
// session's client. A failed read carries only its code, never fields read before the failure.
class folder_rights_source : public platform_folder_rights {
public:
    std::optional<bool> rights_enforced() override {
        const auto config = published_public_config();
        // No value means that no configuration has been published, which the caller can tell apart
        // from rights that are known not to be enforced.
        if (!config) return std::nullopt;
        return config->rights;
    }

    genericcontainer<std::string> folder_fields(std::int64_t folder_id, int depth,
                                                const std::vector<std::string>& fields) override {
        apifunctions client;
        if (session_copy(client)) {
            genericcontainer<std::string> answer = client.get_folder_fields(folder_id, depth, fields);
            // The result code travels inside the container under "return_value", on success and on
            // failure, so callers read it there before they look at any field.
            const auto code = answer.get<ApiResponse>("return_value");
            if (code == API_OK) return answer;
            return failed(code);
        }
        return failed(API_NO_RESPONSE);
    }

private:
    static genericcontainer<std::string> failed(ApiResponse code) {
        genericcontainer<std::string> result;
        result.set("return_value", code);
        return result;
    }
};

// Paths of folders and objects for the task manager, asked with the session's client.
class folder_paths_source : public remote_folder_paths {
public:
    std::string folder_path(std::int64_t folder_id) override {
        apifunctions client;
        // This text takes the place of the path, so a caller must test for it before using the
        // result as one.
        return session_copy(client) ? client.get_folder_path(folder_id) : "no_connection";
    }

    std::pair<std::string, ApiResponse> object_path(std::int64_t root_id, std::int64_t object_id,
                                                    bool is_file) override {
        apifunctions client;
        if (!session_copy(client)) return {std::string(), API_NO_RESPONSE};
        return client.get_object_path(root_id, object_id, is_file);
    }
};

// What the error manager reads from the platform, with the session's client.
class platform_reads : public platform_queries {
public:
    quota_reply quotas(std::uint64_t folder_id) override {
        quota_reply reply;
        apifunctions client;
        if (!session_copy(client)) {
            reply.answer = platform_answer::no_response;
            return reply;
        }
        const auto [code, quota] = client.get_quotas(static_cast<std::int64_t>(folder_id));
        reply.answer = code;
        // API_OK without quota data returns the code but no figures: callers must check the record
        // as well as the answer.
        if (code != API_OK || !quota) return reply;
        quota_record record;
        record.platform = {quota->platform_used, quota->platform_quota};
        record.user = {quota->user_used, quota->user_quota};
        record.folder = {quota->folder_used, quota->folder_quota};
        // Set only when the platform names the folder the quota belongs to; otherwise the field
        // keeps its default.
        if (quota->folder) record.folder_id = static_cast<std::uint64_t>(*quota->folder);
        reply.record = record;
        return reply;
    }

    std::optional<std::string> folder_name(std::uint64_t folder_id) override {
        apifunctions client;
        if (!session_copy(client)) return std::nullopt;
        // The name is taken from the root node of the folder's own tree, so a failed read and a
        // reply without a tree both give no name.
        const folder_tree_result listed = client.get_folder_tree(static_cast<std::int64_t>(folder_id), 0, 0);
        if (listed.code != API_OK || !listed.tree) return std::nullopt;
        return listed.tree->name;
    }

    parent_reply file_parent(std::uint64_t file_id) override {
        apifunctions client;
        // The same shape as a failed read in reply_of: the code says why, and the parent is 0.
        if (!session_copy(client)) return {platform_answer::no_response, 0};
        return reply_of(client.get_file_parent_id(static_cast<std::int64_t>(file_id)));
    }

    parent_reply folder_parent(std::uint64_t folder_id) override {
        apifunctions client;
        if (!session_copy(client)) return {platform_answer::no_response, 0};
        return reply_of(client.get_folder_parent_id(static_cast<std::int64_t>(folder_id)));
    }

private:
    // Drops the id of a failed read: 77 with API_NO_RESPONSE becomes that code with parent 0. The
    // id means something only together with API_OK.
    static parent_reply reply_of(const std::pair<std::int64_t, ApiResponse>& read) {
        return {read.second, read.second == API_OK ? static_cast<std::uint64_t>(read.first) : 0};
    }
};

// Copies of the session manager's client, while a session is connected.
class session_manager_client : public session_client {
public:
    bool copy_client(apifunctions& out) override {
        apimanager* const manager = apimanager::instance();
        const auto state = manager->get_connection_state();
        // Only these two states refuse. A paused session, or one without tasks, is still connected
        // and hands out its client.
        if (state == kestro::connectionstate::disconnected ||
            state == kestro::connectionstate::disconnect_mode)
            return false;
        // get_api copies under the manager's lock, so the caller then works on its own client
        // without holding any lock.
        out = manager->get_api();
        return true;
    }
};

// The session manager's own switches.
class session_manager_control : public session_control {
public:
    void set_paused(bool paused) override { apimanager::instance()->set_paused(paused); }
    void reset(bool sign_out) override { apimanager::instance()->reset(sign_out); }
};

}  // namespace

void publish_public_config(std::shared_ptr<const publicconfig> config) {
    // Publishing swaps the whole pointer; a null one returns readers to the state before the first
    // publication.
    std::lock_guard<std::mutex> lock(config_mutex);
    kept_config = std::move(config);
}

std::shared_ptr<const publicconfig> published_public_config() {
    std::lock_guard<std::mutex> lock(config_mutex);
    return kept_config;
}

// session_copy looks up its seam at each call, not when the services are made, so the order of
// these lines does not matter as long as all are installed before the first use.
void install_api_seams() {
    seam<platform_folder_rights>::install(std::make_shared<folder_rights_source>());
    seam<remote_folder_paths>::install(std::make_shared<folder_paths_source>());
    seam<platform_queries>::install(std::make_shared<platform_reads>());
    seam<session_client>::install(std::make_shared<session_manager_client>());
    seam<session_control>::install(std::make_shared<session_manager_control>());
}
