#pragma once

// Deployment settings of the support and static-content servers, read once at start from the
// environment (KESTRO_SUPPORT_HOST, KESTRO_STATIC_HOST, KESTRO_REPORT_KEY_PIECE), else from the
// file "servers.ini" beside the registry store ($XDG_CONFIG_HOME/KestrovaRozur/), else defaults.
// A value of the wrong shape is ignored. The support host and the report key piece have no
// default: until a deployment provides them, they are empty, the tray's menu offers no help and
// the report upload has nothing to build its key from.

#include <string>

struct server_settings {
    std::string support_host;      // a host name, optionally with ":port"; empty when not configured
    std::string static_host;       // likewise
    std::string report_key_piece;  // six ASCII letters, or empty when not configured
};

// Where the settings file is looked for.
std::string server_settings_file();

// Reads the given file and the environment; the environment wins over the file.
server_settings read_server_settings(const std::string& settings_file);

// The settings of this run, read on first use and never changed afterwards.
const server_settings& current_server_settings();
