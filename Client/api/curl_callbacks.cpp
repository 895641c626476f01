/*
 * Moves bytes between libcurl and a curl_request, which each callback gets back as its data
 * pointer: replies go to the request's file or to reply_body, uploads come from the file or from
 * body. libcurl reads the return values as orders, and a count other than the one it handed over
 * ends the transfer. The last part loads the embedded certificate bundle into an OpenSSL store.
 */
#include "api/curl_request.h"

#include "core/constants.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>

// Static libraries drop their embedded resources unless they are registered by name.
// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_ca_bundle() { Q_INIT_RESOURCE(ca_bundle); }

// The easy handle is not released here; whoever deletes the request must have cleaned it up or
// given it back before.
curl_request::~curl_request() {
    curl_slist_free_all(header_list);
    delete file;
}

namespace curl_builtin {

std::size_t header(char* data, std::size_t size, std::size_t count, void* request) {
    const std::size_t length = size * count;
    std::string line(data, length);
    // Takes off the CR LF that libcurl leaves on the line. The blank line closing the headers
    // becomes empty and is skipped, yet its full length is still returned.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) static_cast<curl_request*>(request)->reply_headers.push_back(std::move(line));
    return length;
}

std::size_t write(char* data, std::size_t size, std::size_t count, void* request) {
    auto* r = static_cast<curl_request*>(request);
    const std::size_t length = size * count;
    // Bytes written to a file do not count towards reply_limit.
    if (r->file && r->file->writing()) return r->file->write(data, length) ? length : 0;
    // With a limit of 100 and 90 bytes held, 20 more exceed the remaining 10 and are refused
    // whole. The min keeps the unsigned subtraction from wrapping.
    if (length > r->reply_limit - std::min<std::uint64_t>(r->reply_limit, r->reply_body.size())) {
        r->over_limit = true;
        return 0;
    }
    r->reply_body.append(data, length);
    return length;
}

std::size_t read(char* buffer, std::size_t size, std::size_t count, void* request) {
    auto* r = static_cast<curl_request*>(request);
    const std::size_t wanted = size * count;
    if (r->file && r->file->reading()) {
        const std::int64_t got = r->file->read(buffer, wanted);
        // A count of 0 tells libcurl that the body has ended, so a read error needs the abort code
        // instead.
        return got < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(got);
    }
    if (!r->has_body) return CURL_READFUNC_ABORT;
    const std::size_t rest = r->body.size() - std::min<std::size_t>(r->body_position, r->body.size());
    const std::size_t n = std::min(wanted, rest);
    std::memcpy(buffer, r->body.data() + r->body_position, n);
    r->body_position += n;
    return n;
}

// libcurl calls this when it has to send a body again from an earlier point, for instance after a
// reused connection turned out dead.
int seek(void* request, curl_off_t offset, int origin) {
    auto* r = static_cast<curl_request*>(request);
    if (r->file) return r->file->seek(offset, origin);
    if (!r->has_body) return CURL_SEEKFUNC_FAIL;
    curl_off_t target = 0;
    if (!seek_target(static_cast<curl_off_t>(r->body.size()),
                     static_cast<curl_off_t>(r->body_position), offset, origin, target))
        return CURL_SEEKFUNC_CANTSEEK;
    r->body_position = static_cast<std::uint64_t>(target);
    return CURL_SEEKFUNC_OK;
}

int progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return 0; }

namespace {

// The bundle's bytes, read once; false when the resource cannot be opened.
bool bundle_bytes(QByteArray& out) {
    // A failed opening is remembered as well: later calls return false without another try.
    static std::once_flag once;
    static bool present = false;
    static QByteArray bytes;
    std::call_once(once, [] {
        register_ca_bundle();
        QFile file(QString::fromStdString(CA_BUNDLE_PATH));
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
            present = true;
        }
    });
    out = bytes;
    return present;
}

}  // namespace

bool add_embedded_bundle(void* x509_store) {
    QByteArray bytes;
    if (!bundle_bytes(bytes)) return false;
    if (bytes.indexOf("-----BEGIN") < 0) return true;  // a bundle without entries
    // The BIO reads from `bytes` without copying, so the array must outlive it.
    BIO* bio = BIO_new_mem_buf(bytes.constData(), bytes.size());
    if (!bio) return false;
    STACK_OF(X509_INFO)* entries = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!entries) {
        // OpenSSL's error queue belongs to the thread; an entry left there could be taken for the
        // failure of a later TLS call.
        ERR_clear_error();
        return false;
    }
    auto* store = static_cast<X509_STORE*>(x509_store);
    for (int i = 0; i < sk_X509_INFO_num(entries); ++i) {
        X509_INFO* entry = sk_X509_INFO_value(entries, i);
        // A certificate the store already holds is refused; that changes nothing.
        if (entry->x509) X509_STORE_add_cert(store, entry->x509);
        if (entry->crl) X509_STORE_add_crl(store, entry->crl);
    }
    // The store holds its own references to what was added, so the parsed entries can go.
    sk_X509_INFO_pop_free(entries, X509_INFO_free);
    ERR_clear_error();
    return true;
}

}  // namespace curl_builtin
