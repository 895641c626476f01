#pragma once

// The records of the older link windows and the key they propose.

#include <cstdint>
#include <string>

// One download link as the older window shows it.
struct DlinkRecord {
    std::int64_t id = 0;
    std::string key;         // last part of the address
    std::string path;        // the shared local file
    std::string expiration;  // ISO 8601 in UTC, empty for none
    std::string password;    // empty for none
    std::uint32_t download_limit = 0;  // 0: no limit
    bool acknowledgment = false;
    bool last_version = false;
};

// The options the Save button takes for the update.
struct LinkOptions {
    std::string key;
    std::string expiration;  // ISO 8601 in UTC, empty for none
    std::string password;
    std::uint32_t download_limit = 0;
    bool acknowledgment = false;
    bool last_version = false;
};

// One upload (deposit) link as the older window shows it.
struct UlinkRecord {
    std::int64_t id = 0;
    std::string key;
    std::string expiration;  // ISO 8601 in UTC, empty for none
};

// "TL-" and `length` letters and digits from the system's cryptographic source (none when the
// length is 0 or below).
std::string legacy_link_key(int length);
// A date at 00:00 local time as ISO 8601 text in UTC; empty for a null date.
std::string legacy_expiration_text(const class QDate& date);
// The local date of an ISO 8601 UTC text; null for an empty or unreadable text.
class QDate legacy_expiration_date(const std::string& text);
