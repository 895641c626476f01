#pragma once

// What every HTTP client of the process shares, so that a fresh copy of a client does not start
// from nothing: libcurl's TLS session cache and DNS cache (one share object with a lock per kind
// of data), and one certificate store holding the system's authorities and the embedded bundle,
// built on first use and then only read.
//
// Connections are not shared between threads at the same time (libcurl's connection sharing
// is not safe for that). Instead each client borrows a multi handle, with the connections it
// keeps open, from a process-wide pool and gives it back when it is done, so a new copy of a
// client goes on over a connection an earlier copy left open. Easy handles a client no longer
// needs go to a pool of their own too: a client made per call then costs no handle set-up and
// tear-down per call.

#include <curl/curl.h>

namespace curl_shared {

// The process-wide share object; null when libcurl could not make one (every handle then keeps
// its own caches).
CURLSH* share();

// A multi handle from the pool (a new one when the pool is empty), for the caller's thread
// alone until it is given back; null when libcurl cannot make one.
CURLM* take_multi();
// Back into the pool, with no transfer attached; beyond the pool's size it is closed.
void give_back_multi(CURLM* multi);

// An easy handle from the pool (a new one when the pool is empty), for the caller alone until it
// is given back; null when libcurl cannot make one.
CURL* take_easy();
// Back into the pool, reset to libcurl's defaults and in no multi handle; beyond the pool's size
// it is closed. A pooled handle keeps nothing of its last request but libcurl's buffers.
void give_back_easy(CURL* handle);

// Puts the shared store (system authorities plus the embedded bundle) into the TLS context;
// CURLE_SSL_CERTPROBLEM when the store could not be built. Used as libcurl's TLS-context
// function on handles that load no certificate file of their own.
CURLcode install_trust_store(CURL* handle, void* ssl_context, void* unused);

}  // namespace curl_shared
