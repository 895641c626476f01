#pragma once

// The signed-in account as the platform describes it.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct accountinfos {
    std::string id;
    QString lastname;
    QString firstname;
    std::string login;
    std::string email;
    std::vector<std::int64_t> roots;  // root folder ids
    std::string organization;
    std::string phone;
    bool active = false;
    std::string language;
    std::optional<std::uint64_t> quota;  // none when the platform sends null
    std::optional<std::string> expire;
    bool can_admin = false;
};

// Result of reading or probing the account.
enum accountreturntype : int {
    account_ok = 0,
    account_token_invalid = 1,
    account_payment_required = 2,
    account_platform_unavailable = 3,
    account_no_response = 4,
    account_client_refused = 5,
    account_platform_deleted = 6,
    account_other_error = 7,
};
