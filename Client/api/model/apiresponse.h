#pragma once

// Result code of an API call, shared by every layer that reads one.
enum ApiResponse {
    API_OK = 0,
    API_NOT_FOUND = 1,
    API_PERMISSION_DENIED = 2,
    API_EXISTS_OTHER_CASE = 3,
    API_PLATFORM_TOO_OLD = 4,  // older than 6.1.1080
    API_LOCKED = 5,
    API_INSUFFICIENT_STORAGE = 6,
    API_INVALID_NAME = 7,
    API_PAYMENT_REQUIRED = 8,
    API_TOKEN_INVALID = 9,
    API_NO_RESPONSE = 10,
    API_OTHER_ERROR = 11,
};
