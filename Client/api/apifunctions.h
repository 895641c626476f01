#pragma once

// The REST client of the platform: one method per REST call on top of the HTTP layer. A value
// type: every thread works on its own copy, which carries the settings but no connection.
//
// A reply that does not come from the platform (no version header, an HTML page) is never read
// as platform data: the calls report it like any unexpected status, and change nothing.

#include "api/accountinfos.h"
#include "api/basic_http_client.h"
#include "api/block_download.h"
#include "api/block_exchange.h"
#include "api/block_http_client.h"
#include "api/block_upload.h"
#include "api/contacts.h"
#include "api/events.h"
#include "api/file_reads.h"
#include "api/folder_listing.h"
#include "api/folder_reads.h"
#include "api/links.h"
#include "api/locks_quotas.h"
#include "api/remote_changes.h"
#include "api/whole_files.h"
#include "api/model/apiresponse.h"
#include "api/publicconfig.h"
#include "core/versionnumber.h"

#include <QString>

#include <memory>
#include <string>
#include <utility>

// The calls of each family are declared in the family's header (folder_listing.h, ...).
class apifunctions : public basic_http_client,
                     public folder_listing_calls,
                     public folder_read_calls,
                     public file_read_calls,
                     public remote_change_calls,
                     public lock_quota_calls,
                     public event_calls,
                     public whole_file_calls,
                     public link_calls,
                     public contact_calls,
                     public block_exchange_calls,
                     public block_download_calls,
                     public block_upload_calls {
public:
    // Without a host: no base URL, only useful as the target of an assignment.
    apifunctions();
    apifunctions(bool use_ssl, const std::string& host, int port);
    apifunctions(const apifunctions& other);
    // The listing time-out never goes down through an assignment.
    apifunctions& operator=(const apifunctions& other);

    // User agent, keep-alive, time-outs, compression, the expected version header and the base
    // URL of both HTTP clients.
    void setup(bool use_ssl, const std::string& host, int port);

    // On both HTTP clients.
    void set_base_url(const std::string& url);
    void set_token(const std::string& token);
    std::string get_token() const { return basic_http_client::get_token(); }
    void set_proxy(const std::string& host, int port, int type, const std::string& user,
                   const std::string& password);
    void clear_proxy();
    void set_language(const std::string& code) { language_ = code; }
    const std::string& language() const { return language_; }
    void set_use_trash(bool use_trash) { use_trash_ = use_trash; }
    bool use_trash() const { return use_trash_; }
    int listing_timeout() const { return listing_timeout_; }
    void set_listing_timeout(int seconds) { listing_timeout_ = seconds; }
    const block_http_client& upload_client() const { return upload_client_; }
    block_http_client& upload_client() { return upload_client_; }

    // --- Sign-in and account ---
    // 0 signed in (the token is set on both clients), 1 wrong token, user name or password,
    // 2 user deleted, 3 payment required, 5 anything else.
    int authenticate(const std::string& id, const std::string& user, const std::string& password);
    // True when the platform ended the session; the token is then cleared.
    bool logout();
    // The record only with account_ok.
    std::pair<std::unique_ptr<accountinfos>, accountreturntype> get_account_infos();
    accountreturntype probe_account();
    // Whether the platform itself answers (any status), not a page standing in for it.
    bool platform_answers();
    // API_OK for 6.1.1080 or newer, API_PLATFORM_TOO_OLD for older, API_OTHER_ERROR when no
    // version could be read; the numbers go to `out` when it is given and they were read.
    ApiResponse check_platform_version(versionnumber* out);
    // The picture replaces the file only once it has fully arrived.
    void download_account_picture(const QString& local_path);

    // --- OAuth 2 tokens (oauth_token_calls.cpp) ---
    // Both: 0 success, 1 token invalid, 2 user deleted, 3 payment required, 5 anything else.
    // The exchange of a code also makes the new access token the bearer of both clients.
    int request_oauth_tokens(const std::string& code, const std::string& verifier,
                             std::string& access_token, std::string& refresh_token);
    int refresh_oauth_tokens(std::string& access_token, std::string& refresh_token);

    // --- Platform configuration ---
    std::unique_ptr<publicconfig> get_public_config();

private:
    block_http_client upload_client_;
    int listing_timeout_ = 300;
    std::string language_ = "en";
    bool use_trash_ = true;
};

// The last platform version header read (check_platform_version, or a 200 account reply).
std::string platform_version_text();
void set_platform_version_text(const std::string& text);
