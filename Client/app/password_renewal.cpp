/*
 * Signs the stored user in again with a typed password and saves the resulting session, or marks
 * the next start as offline.
 */
#include "app/password_renewal.h"

#include "api/apifunctions.h"
#include "api/proxy_resolution.h"
#include "core/constants.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"

// The sign-in uses a client of its own, built from the stored configuration, with the proxy
// applied before the request. Each answer other than 0 returns before the stored tokens are
// touched, so a refused password leaves them as they were.
password_renewal renew_session_with_password(const std::string& password) {
    configurationmanager* holder = configurationmanager::instance();
    serverconfig config;
    holder->get_config(&config);
    apifunctions client(config.useSsl, config.apiHost, config.port);
    proxy_resolution::apply_to_api(config.proxy, client, config.get_base_url() + "/api/publicconfig",
                                   VERSION_HEADER);
    const int answer = client.authenticate(config.accountid, config.username, password);
    switch (answer) {
    case 0:
        break;
    case 1:
        return password_renewal::refused;
    case 2:
        return password_renewal::user_deleted;
    case 3:
        return password_renewal::payment_required;
    default:
        return password_renewal::failed;
    }
    // The password session has no refresh token: the old one was refused with the rest.
    holder->set_access_token(client.get_token());
    holder->set_refresh_token(std::string());
    // A session that cannot be saved counts as failed even though the platform accepted the
    // password.
    if (!holder->save()) {
        logger::instance()->log("[GUI] Nouveau mot de passe : la session n'a pas pu etre enregistree", loglevel::error);
        return password_renewal::failed;
    }
    logger::instance()->log("[GUI] Nouveau mot de passe accepte par la plateforme", loglevel::info);
    return password_renewal::signed_in;
}

bool choose_offline_mode_at_next_start() {
    return databasemanager::instance()->addProperty("disconnectmode", "true");
}
