#pragma once

// The HTTP client of block-upload sessions: a basic_http_client with its own settings (fixed
// time-out, no compression, cancellation checks on). The streaming operations come with the
// block upload; a copy takes the HTTP settings and starts with no stream state.

#include "api/basic_http_client.h"

class block_http_client : public basic_http_client {
public:
    block_http_client() = default;
    block_http_client(const block_http_client& other) = default;
    block_http_client& operator=(const block_http_client& other) = default;
};
