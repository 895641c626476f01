#include "api/curl_shared.h"

#include "api/curl_request.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <mutex>
#include <vector>

namespace curl_shared {

namespace {

constexpr std::size_t max_idle_multis = 16;
constexpr long max_connections_per_multi = 10;
// About one per thread that makes calls (transfer threads, checks ahead, listener, the rest):
// enough that each per-call client finds one, while holding little memory.
constexpr std::size_t max_idle_easy_handles = 8;

std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

std::mutex pool_mutex;
std::vector<CURLM*>& idle_multis() {
    // Never destroyed: handles still idle at exit are left to the process's end.
    static auto* const pool = new std::vector<CURLM*>();
    return *pool;
}

std::vector<CURL*>& idle_easy_handles() {
    static auto* const pool = new std::vector<CURL*>();
    return *pool;
}

// The last handle put into the pool, or null when it is empty.
template <typename Handle>
Handle* take_pooled(std::vector<Handle*>& pool) {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (pool.empty()) return nullptr;
    Handle* handle = pool.back();
    pool.pop_back();
    return handle;
}

// False, the handle left to the caller, when the pool is full.
template <typename Handle>
bool keep_pooled(std::vector<Handle*>& pool, Handle* handle, std::size_t most) {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (pool.size() >= most) return false;
    pool.push_back(handle);
    return true;
}

void lock(CURL*, curl_lock_data data, curl_lock_access, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) locks[static_cast<std::size_t>(data)].lock();
}

void unlock(CURL*, curl_lock_data data, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) locks[static_cast<std::size_t>(data)].unlock();
}

CURLSH* make_share() {
    CURLSH* handle = curl_share_init();
    if (!handle) return nullptr;
    if (curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &lock) != CURLSHE_OK ||
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &unlock) != CURLSHE_OK ||
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        curl_share_cleanup(handle);
        return nullptr;
    }
    return handle;
}

// The authorities libcurl would load by itself (its built-in file and folder), then the
// embedded bundle. Null when the bundle cannot be read.
X509_STORE* make_store() {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    if (CURL* probe = curl_easy_init()) {
        char* file = nullptr;
        char* folder = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file)
            X509_STORE_load_file(store, file);
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) == CURLE_OK && folder)
            X509_STORE_load_path(store, folder);
        curl_easy_cleanup(probe);
    }
    ERR_clear_error();
    if (!curl_builtin::add_embedded_bundle(store)) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

}  // namespace

CURLSH* share() {
    // Lives as long as the process: handles of clients destroyed at exit may still name it.
    static CURLSH* const handle = make_share();
    return handle;
}

CURLM* take_multi() {
    if (CURLM* kept = take_pooled(idle_multis())) return kept;
    CURLM* multi = curl_multi_init();
    if (!multi) return nullptr;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, 1L);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections_per_multi);
    return multi;
}

void give_back_multi(CURLM* multi) {
    if (!multi) return;
    if (!keep_pooled(idle_multis(), multi, max_idle_multis)) curl_multi_cleanup(multi);
}

CURL* take_easy() {
    if (CURL* kept = take_pooled(idle_easy_handles())) return kept;
    return curl_easy_init();
}

void give_back_easy(CURL* handle) {
    if (!handle) return;
    curl_easy_reset(handle);
    if (!keep_pooled(idle_easy_handles(), handle, max_idle_easy_handles)) curl_easy_cleanup(handle);
}

CURLcode install_trust_store(CURL*, void* ssl_context, void*) {
    static X509_STORE* const store = make_store();
    if (!store) return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), store);
    return CURLE_OK;
}

}  // namespace curl_shared
