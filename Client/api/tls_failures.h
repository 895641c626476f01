#pragma once

// Why secure connections fail. libcurl refuses a server whose certificate it cannot trust
// (unknown authority, another host name, expired) before any request is sent; its error text
// says which. The transport hands every outcome of an HTTPS request here: the reason is logged
// once each time it changes for that server, and the error manager shows it to the user until
// a secure connection to the server succeeds again.

#include <curl/curl.h>

#include <string>

namespace tls_failures {

// Whether libcurl's result is a failure of the secure connection itself.
bool is_tls_failure(CURLcode result);

// The server ("scheme://host:port") of the URL; empty when the URL cannot be read.
std::string origin_of(const std::string& url);

// A request to the server failed for that reason (libcurl's error text).
void failed(const std::string& origin, const std::string& reason);
// A request to the server got a reply over a secure connection.
void succeeded(const std::string& origin);

// Test knob: the reason last reported for the server, empty when its connections succeed.
std::string current_reason(const std::string& origin);

// Test knob: forgets every reason.
void reset();

}  // namespace tls_failures
