#pragma once

// Readers of the account, platform-configuration and update-offer replies. Each gives null for
// a body that does not have the expected form, never half a record.

#include "api/accountinfos.h"
#include "api/publicconfig.h"

#include <memory>
#include <string>

namespace jsonparsing {

// All thirteen members with their kinds; root ids are non-negative integers.
std::unique_ptr<accountinfos> get_account_infos(const std::string& body);
// "features" must be an object with a bool "lock_read"; everything else is optional.
std::unique_ptr<publicconfig> get_public_config(const std::string& body);
// "version" of three numbers, non-empty "name", "md5" and "url"; the MD5 in lower case.
std::unique_ptr<update_infos> get_update_infos(const std::string& body);

}  // namespace jsonparsing
