#pragma once

// The account of the report platform (a platform instance run for support, not the user's own)
// to which reports are uploaded. Installation settings with no default value: the environment
// (KESTRO_REPORT_HOST, KESTRO_REPORT_LOGIN, KESTRO_REPORT_PASSWORD) wins over the group
// "report" of the deployment settings file (servers.ini, keys host, login, password). Without
// all three no report can be sent. The password is never logged.

#include <optional>
#include <string>

struct report_account {
    std::string host;  // host name
    int port = 443;    // from "host:port" when given
    std::string login;
    std::string password;
};

// The configured account, or none when one of the three settings is missing or the host is
// not a host name (optionally with ":port").
std::optional<report_account> read_report_account(const std::string& settings_file);
