#pragma once

// Fixed texts shared by several modules. Inline constants in a header are initialised before
// any later static of a file that includes it, so they are safe to use in static initialisers.

#include <string>

// Databases, logs and reports.
inline const std::string CONFIG_DB = "config.db";
inline const std::string FOLDERSCACHE_DB = "folderscache.db";
inline const std::string STATESCACHE_DB = "statescache.db";
inline const std::string LOG_FILE = "log.txt";
inline const std::string REPORT_FILE = "report.txt";
inline const std::string ARCHIVE_EXTENSION = ".tlarch";

// Embedded resources.
inline const std::string LANGS_BASE_PATH = ":/Langs/baselang";
inline const std::string JSON_EXTENSION = ".json";
inline const std::string DEFAULT_LANGUAGE = "en";
inline const std::string CA_BUNDLE_PATH = ":/ca-bundle.crt";
inline const std::string FONT_SEGOE_UI_FILE = ":/Fonts/segoeui.ttf";
inline const std::string FONT_SEGOE_UI_SEMILIGHT_FILE = ":/Fonts/segoeuisl.ttf";
inline const std::string FONT_SEGOE_UI = "Segoe UI";
inline const std::string FONT_SEGOE_UI_SEMILIGHT = "Segoe UI Semilight";
inline const std::string KEY_ESC = "Esc";

// LAN block sharing.
inline const std::string LAN_MULTICAST_GROUP = "239.255.0.1";

// Reasons under which transfer threads are asked to stop.
inline const std::string INTERRUPT_UPLOAD = "InterruptUpload";
inline const std::string INTERRUPT_TASK_DELETED = "TaskDeleted";

// Registry and kernel-object names. The registry key is UTF-16, like every registry text.
inline const std::u16string REGISTRY_KEY = u"SOFTWARE\\Classes\\KestrovaRozur";
inline const std::string INSTANCE_MUTEX_PREFIX = "Global\\KestrovaRozur";
inline const std::string APPLICATION_NAME = "Kestrova Derav";

// Server paths and header names.
inline const std::string VERSION_HEADER = "X-Kestrova-Version";
inline const std::string UPDATE_SERVER_HEADER = "X-Tessaly-UpdateServer";
inline const std::string PROXY_DETECT = "proxy_detect";
inline const std::string SUPPORT_API_PATH = "/api";
inline const std::string VERSION_PATH = "/version";

// Texts passed where an operation takes an optional text, and the Base64 alphabet.
inline const std::string EMPTY_STRING;
inline const std::string BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The static-content host and the report key piece are deployment settings, read once at first
// use (see server_settings.h, which holds the support host too); nothing secret is compiled in.
const std::string& STATIC_HOST();
const std::string& REPORT_KEY_PIECE();
