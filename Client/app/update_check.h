#pragma once

// The client's update check against the maker's update server: the newest version on offer
// and, when it is newer than this program, its installer, fetched into the Updates folder and
// checked against the MD5 the server gave.
//
// Differs from Windows: the installer is never started. A verified installer stays in the
// Updates folder and the user is told, with a notice of the tray and an entry of the tray menu
// (waiting_installer.h), that a new version is ready and where the file is; the program goes on
// running. The installer's name must be a bare file
// name and its address an https one; any other offer is refused.

#include "api/publicconfig.h"

#include <memory>
#include <string>

class curl_client;

class update_checker {
public:
    enum class outcome {
        failed,            // no usable answer, or the installer could not be had
        up_to_date,        // nothing newer; the Updates folder was emptied
        left_to_service,   // newer, but the installed service updates this installation
        installer_ready,   // newer, and its verified installer lies in the Updates folder
    };

    // `host` is the update server's host name, with ":port" when needed.
    explicit update_checker(std::string host);

    // The tray client's check (start-up and three-hourly).
    outcome check();
    // For the local tools of a service installation: only when that service is installed.
    bool update_available();
    // The server's version, or "" when it cannot be had.
    std::string latest_version_string();
    // The path of the verified installer of the newest version, or "".
    std::string download_update_installer();
    // Where the last ready installer lies.
    const std::string& installer_path() const { return installer_path_; }

private:
    std::unique_ptr<update_infos> version_query(curl_client& client, int* status) const;
    // The verified installer's path, or "". `announce` adds the debug lines of the
    // local-tool request.
    std::string fetch_installer(const update_infos& offer, curl_client& client, bool announce) const;

    std::string host_;
    std::string installer_path_;
};

// "2.1.11"
std::string current_version_string();

// The checks against the configured update server. check_and_download_update is true only
// when the application was asked to quit for an installation, which this program never does.
bool check_and_download_update();
bool update_available();
std::string latest_version_string();
std::string download_update_installer();

// Installs the update requests of the local command server.
void install_update_service();
