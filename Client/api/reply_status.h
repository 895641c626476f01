#pragma once

#include "api/http_response.h"

// The status a call acts on: 0 without a reply, -1 for a reply that is not the platform's (it
// matches no status of any table, so every call takes its "any other status" branch).
int platform_status(const http_response& response);
