#pragma once

#include <string>

// The public client identifier under which the platform's operators register this client; the
// same value goes into the authorize URL and into both token requests. Public by design (PKCE
// replaces a client secret).
inline const std::string OAUTH_CLIENT_ID =
    "5f0c9e27b4a1d8e3c6f2a9b0d7e4c1f8a3b6e9d2c5f8a1b4e7d0c3f6a9b2e5d8";
