#include "api/api_seams.h"

#include "api/apifunctions.h"
#include "api/platform_configuration.h"
#include "api/session_client.h"
#include "core/seam.h"
#include "api/model/apiresponse.h"
#include "database/remote_folder_paths.h"
#include "filesystem/platform_folder_rights.h"

#include <mutex>

namespace {

std::mutex config_mutex;
std::shared_ptr<const publicconfig> kept_config;

// A copy of the signed-in session's client; false when there is no session.
bool session_copy(apifunctions& out) {
    const auto session = seam<session_client>::get();
    return session && session->copy_client(out);
}

// The rights flag comes from the published configuration; folder rights are read with the
// session's client. A failed read carries only its code, never fields read before the failure.
class folder_rights_source : public platform_folder_rights {
public:
    std::optional<bool> rights_enforced() override {
        const auto config = published_public_config();
        if (!config) return std::nullopt;
        return config->rights;
    }

    genericcontainer<std::string> folder_fields(std::int64_t folder_id, int depth,
                                                const std::vector<std::string>& fields) override {
        apifunctions client;
        if (session_copy(client)) {
            genericcontainer<std::string> answer = client.get_folder_fields(folder_id, depth, fields);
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
        return session_copy(client) ? client.get_folder_path(folder_id) : "no_connection";
    }

    std::pair<std::string, ApiResponse> object_path(std::int64_t root_id, std::int64_t object_id,
                                                    bool is_file) override {
        apifunctions client;
        if (!session_copy(client)) return {std::string(), API_NO_RESPONSE};
        return client.get_object_path(root_id, object_id, is_file);
    }
};

}  // namespace

void publish_public_config(std::shared_ptr<const publicconfig> config) {
    std::lock_guard<std::mutex> lock(config_mutex);
    kept_config = std::move(config);
}

std::shared_ptr<const publicconfig> published_public_config() {
    std::lock_guard<std::mutex> lock(config_mutex);
    return kept_config;
}

void install_api_seams() {
    seam<platform_folder_rights>::install(std::make_shared<folder_rights_source>());
    seam<remote_folder_paths>::install(std::make_shared<folder_paths_source>());
}
