/*
 * Ties the start and clean-up of both libraries to object lifetimes, so that shared pointers
 * decide when each runs.
 */
#include "app/libcurl_init.h"

#include <curl/curl.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace libcurl_init {

ssl_initialize::ssl_initialize() {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    // OpenSSL 3 locks for itself and asks for one lock.
    locks_.resize(1);
    for (auto& lock : locks_) lock = std::make_shared<simple_mutex>();
}

ssl_initialize::~ssl_initialize() {
    CONF_modules_unload(1);
    locks_.clear();
}

// libcurl wants each global init paired with one cleanup; sharing a single object gives exactly
// one pair.
libcurl_initialize::libcurl_initialize() { curl_global_init(CURL_GLOBAL_ALL); }

libcurl_initialize::~libcurl_initialize() { curl_global_cleanup(); }

namespace {

std::shared_ptr<ssl_initialize> ssl_instance() {
    // A local static is initialised once, even if several threads arrive together.
    static std::shared_ptr<ssl_initialize> instance = std::make_shared<ssl_initialize>();
    return instance;
}

std::shared_ptr<libcurl_initialize> curl_instance() {
    static std::shared_ptr<libcurl_initialize> instance = std::make_shared<libcurl_initialize>();
    return instance;
}

}  // namespace

// Members are built in declaration order, ssl_ before curl_, and destroyed in reverse.
init_guard::init_guard() : ssl_(ssl_instance()), curl_(curl_instance()) {}

}  // namespace libcurl_init
