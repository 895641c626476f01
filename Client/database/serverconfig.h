#pragma once

// The whole configuration of one user in one plain value: the settings row of config.db with
// its task rows. No lock and no behaviour beyond copying and the base URL; copied freely.

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

enum SyncMode : std::int32_t { OneWayFromServer = 0, OneWayFromClient = 1, TwoWays = 2 };
enum OverrideMode : std::int32_t {
    NoOverride = 0,
    OverrideLocal = 1,
    OverrideRemote = 2,
    OverrideAuto = 3
};
enum FileWatcherType : std::int32_t { Automatic = 0, Poller = 1, Native = 2 };

// The names the database stores for these values; empty for a value outside the enumeration.
std::string sync_mode_name(SyncMode mode);
std::string override_mode_name(OverrideMode mode);
std::string file_watcher_type_name(FileWatcherType type);

struct synctask {
    std::int32_t id = 0;  // row id in table task; 0: not stored yet
    std::string local_folder;
    std::int64_t remote_folder_Id = 0;
    OverrideMode override_mode = NoOverride;
    SyncMode sync_mode = TwoWays;
    FileWatcherType filewatchertype = Automatic;
    std::string initsyncpriority = "none";  // kept in table tasksync
    // How the task's last start went: 1 without usable caches, 2 resumed from them. Never
    // stored.
    std::int32_t start_kind = 0;
};

struct proxyconfig {
    bool useproxy = false;
    bool proxyauto = false;
    std::string host;
    std::int32_t port = 0;
    std::int32_t type = 1;  // 6: host names an automatic-configuration script
    std::string user;
    std::string password;  // in clear in memory only; protected when stored
};

struct lansyncconfig {
    std::int32_t lansyncstatus = 1;
    bool usemulticast = true;
    std::string multicastaddress;  // LAN_MULTICAST_GROUP by default
    std::int32_t lansyncport = 30001;

    lansyncconfig();
};

struct serverconfig {
    std::string apiHost;
    bool useSsl = true;
    std::int32_t port = 443;
    std::string accountid;
    std::string username;
    QString firstname;
    QString lastname;
    QString email;
    std::string access_token;   // in clear in memory only; protected when stored
    std::string refresh_token;  // in clear in memory only; protected when stored
    bool helper = true;
    bool logToConsole = true;
    std::string logFile;
    std::int32_t loggingLevel = 2;  // INFO: a user reads the log, debug lines are asked for
    bool limitUpload = false;
    double maxUpload = 0;
    bool limitDownload = false;
    double maxDownload = 0;
    bool secureCompare = false;
    bool startupLaunch = true;
    bool transfersNotifications = true;
    bool locksNotifications = true;
    std::vector<synctask> tasks;
    bool acceptReports = true;
    bool kvTrash = true;
    bool osTrash = false;
    bool autoLock = true;
    bool isConfigLocked = false;
    bool rightsenabled = true;
    proxyconfig proxy;
    lansyncconfig lansync;

    // "https://" or "http://", the host, then ":" and the port unless it is the scheme's own.
    std::string get_base_url() const;
};
