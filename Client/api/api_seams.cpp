#include "api/api_seams.h"

#include "api/apimanager.h"
#include "api/session_client.h"
#include "core/session_control.h"
#include "api/platform_configuration.h"
#include "core/seam.h"
#include "api/model/apiresponse.h"
#include "filesystem/platform_folder_rights.h"

#include <mutex>

namespace {

std::mutex config_mutex;
std::shared_ptr<const publicconfig> kept_config;

// The rights flag comes from the published configuration. Folder rights are read by the
// folder-information calls, which are not part of this client yet: the request is reported as
// failed, never answered with invented rights.
class folder_rights_source : public platform_folder_rights {
public:
    std::optional<bool> rights_enforced() override {
        const auto config = published_public_config();
        if (!config) return std::nullopt;
        return config->rights;
    }

    genericcontainer<std::string> folder_fields(std::int64_t, int,
                                                const std::vector<std::string>&) override {
        genericcontainer<std::string> result;
        result.set("return_value", API_OTHER_ERROR);
        return result;
    }
};

// Copies of the session manager's client, while a session is connected.
class session_manager_client : public session_client {
public:
    bool copy_client(apifunctions& out) override {
        apimanager* const manager = apimanager::instance();
        const auto state = manager->get_connection_state();
        if (state == kestro::connectionstate::disconnected ||
            state == kestro::connectionstate::disconnect_mode)
            return false;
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
    std::lock_guard<std::mutex> lock(config_mutex);
    kept_config = std::move(config);
}

std::shared_ptr<const publicconfig> published_public_config() {
    std::lock_guard<std::mutex> lock(config_mutex);
    return kept_config;
}

void install_api_seams() {
    seam<platform_folder_rights>::install(std::make_shared<folder_rights_source>());
    seam<session_client>::install(std::make_shared<session_manager_client>());
    seam<session_control>::install(std::make_shared<session_manager_control>());
}
