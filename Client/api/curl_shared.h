#pragma once

// What every HTTP client of the process shares, so that a fresh copy of a client does not start
// from nothing: libcurl's TLS session cache and DNS cache (one share object with a lock per kind
// of data), and one certificate store holding the system's authorities and the embedded bundle,
// built on first use and then only read.
//
// Connections themselves are not shared: libcurl's connection sharing is not safe between
// threads that run transfers at the same time, which is what copies of a client do.

#include <curl/curl.h>

namespace curl_shared {

// The process-wide share object; null when libcurl could not make one (every handle then keeps
// its own caches).
CURLSH* share();

// Puts the shared store (system authorities plus the embedded bundle) into the TLS context;
// CURLE_SSL_CERTPROBLEM when the store could not be built. Used as libcurl's TLS-context
// function on handles that load no certificate file of their own.
CURLcode install_trust_store(CURL* handle, void* ssl_context, void* unused);

}  // namespace curl_shared
