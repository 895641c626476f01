/*
 * Encrypts and decrypts byte strings with AES-256-GCM under a key kept in a file of the user. A
 * blob is one version byte, a 12-byte nonce, the cipher text (as long as the plain text) and a
 * 16-byte tag. Both directions load the key from the file on each call and wipe their copy
 * afterwards, but only protecting creates a missing key. The caller's output is assigned only
 * after every step has succeeded.
 */
#include "platform/data_protection.h"

#include "platform/private_folder.h"
#include "platform/user_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// Stored as the blob's first byte and also covered by the tag, so a blob whose version byte was
// altered fails to decrypt.
constexpr char blob_version = 1;
constexpr int key_size = 32;
constexpr int nonce_size = 12;
constexpr int tag_size = 16;

// Guards only the override path, not the key file itself; processes and threads that create the
// key together are kept apart by link() in create_key.
QMutex key_file_mutex;
QString key_file_override;

// Wiped when it goes out of scope.
struct key_bytes {
    std::array<unsigned char, key_size> bytes{};
    ~key_bytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Owns the descriptor and closes it on every return path. A copy would close it twice, hence the
// deleted copies; a negative descriptor is left alone.
class fd_guard {
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads or writes all `size` bytes, going on after short transfers and interruptions.
template <typename Buffer, typename Call>
bool transfer_all(int fd, Buffer* buffer, std::size_t size, Call call) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero from read means that the file ended early, which is a failure here because callers
        // need the exact size.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, unsigned char* buffer, std::size_t size) {
    return transfer_all(fd, buffer, size, ::read);
}

bool write_all(int fd, const unsigned char* buffer, std::size_t size) {
    return transfer_all(fd, buffer, size, ::write);
}

enum class load_result { loaded, missing, refused };

// Only a regular file of this user, of the exact size, is taken; a looser mode is tightened.
load_result load_key(const QByteArray& path, key_bytes& key) {
    fd_guard fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a file that does not exist counts as missing, which lets the caller create one.
        // Every other error, such as a symbolic link stopped by O_NOFOLLOW, is a refusal, so an
        // existing key is not replaced.
        return errno == ENOENT ? load_result::missing : load_result::refused;
    }
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the name is changed meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size != key_size) {
        return load_result::refused;
    }
    // Mode 0644 & 077 is 044, so the file is set to 0600; 0400 gives 0 and stays as it is.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
        return load_result::refused;
    }
    return read_all(fd.get(), key.bytes.data(), key.bytes.size()) ? load_result::loaded
                                                                   : load_result::refused;
}

// A fresh key is written to a private temporary file and linked into place, so that two
// processes creating it at once end with one key that both use.
bool create_key(const QByteArray& path, key_bytes& key) {
    if (RAND_bytes(key.bytes.data(), key_size) != 1) {
        return false;
    }
    // mkstemp fills in the X's in place. The temporary file lies in the key's own folder because a
    // hard link cannot cross file systems.
    QByteArray temp = path + ".XXXXXX";
    const int raw = ::mkstemp(temp.data());
    if (raw < 0) {
        return false;
    }
    bool written = false;
    {
        fd_guard fd(raw);
        // The key must be complete and synced before it gets its final name, or another process
        // could load a partial one.
        written = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 &&
                  write_all(fd.get(), key.bytes.data(), key.bytes.size()) &&
                  ::fsync(fd.get()) == 0;
    }
    // link fails when the name already exists, where rename would replace a key that others may
    // already have used. The temporary name is removed in either case.
    const bool linked = written && ::link(temp.constData(), path.constData()) == 0;
    ::unlink(temp.constData());
    return linked;
}

bool obtain_key(bool create, key_bytes& key) {
    const QString file = protection_key_file();
    const QByteArray path = QFile::encodeName(file);
    switch (load_key(path, key)) {
    case load_result::loaded: return true;
    // Stops here instead of making a new key, which could not open the blobs protected with the
    // old one.
    case load_result::refused: return false;
    case load_result::missing: break;
    }
    if (!create || !make_private_folder(QFile::encodeName(QFileInfo(file).absolutePath()).toStdString())) {
        return false;
    }
    // After a lost race `key` holds the bytes generated here; the second load overwrites them with
    // the key that won.
    if (create_key(path, key)) {
        return true;
    }
    // Another process may have linked its key first.
    return load_key(path, key) == load_result::loaded;
}

using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The mutable overload detaches the array from any shared copy first; the const one does not copy.
// Either pointer is valid only until the array is resized.
unsigned char* bytes_of(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }
const unsigned char* bytes_of(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

void set_protection_key_file(const QString& path) {
    QMutexLocker lock(&key_file_mutex);
    key_file_override = path;
}

QString protection_key_file() {
    {
        QMutexLocker lock(&key_file_mutex);
        if (!key_file_override.isEmpty()) {
            return key_file_override;
        }
    }
    return user_config_file(QStringLiteral("protect.key"));
}

bool protect_bytes(const QByteArray& plain, QByteArray& blob) {
    key_bytes key;
    if (!obtain_key(true, key)) {
        return false;
    }
    // Five plain bytes give 1 + 12 + 5 + 16 = 34. The full size is set now because the pointers
    // below reach into this buffer.
    QByteArray result(1 + nonce_size + plain.size() + tag_size, '\0');
    result[0] = blob_version;
    unsigned char* nonce = bytes_of(result) + 1;
    unsigned char* cipher_text = nonce + nonce_size;
    // Each blob needs a new nonce: using one twice under the same key breaks GCM's protection.
    if (RAND_bytes(nonce, nonce_size) != 1) {
        return false;
    }
    cipher_ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int final_length = 0;
    const unsigned char version = static_cast<unsigned char>(blob_version);
    static const unsigned char nothing = 0;
    const unsigned char* input = plain.isEmpty() ? &nothing : bytes_of(plain);
    // The nonce length has to be set before the key and nonce are given. The update with a null
    // output feeds in the version byte as authenticated but unencrypted data. The tag exists only
    // after the final call, which adds no bytes in GCM.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, &version, 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher_text, &length, input, plain.size()) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher_text + length, &final_length) != 1 ||
        length + final_length != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size,
                            cipher_text + plain.size()) != 1) {
        return false;
    }
    blob = result;
    return true;
}

bool unprotect_bytes(const QByteArray& blob, QByteArray& plain) {
    // The shortest valid blob has 29 bytes and holds an empty text; this check also keeps
    // text_size below from going negative.
    if (blob.size() < 1 + nonce_size + tag_size || blob[0] != blob_version) {
        return false;
    }
    key_bytes key;
    // Nothing is created here, as a fresh key could not open an existing blob.
    if (!obtain_key(false, key)) {
        return false;
    }
    const int text_size = blob.size() - 1 - nonce_size - tag_size;
    const unsigned char* nonce = bytes_of(blob) + 1;
    const unsigned char* cipher_text = nonce + nonce_size;
    // The tag is only read, but OpenSSL's control call takes a mutable pointer.
    QByteArray tag = blob.right(tag_size);
    QByteArray result(text_size, '\0');
    unsigned char scratch = 0;
    // An empty text still needs a non-null output pointer, because OpenSSL takes a null one to
    // mean authenticated data only.
    unsigned char* output = text_size == 0 ? &scratch : bytes_of(result);
    cipher_ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int final_length = 0;
    const unsigned char version = static_cast<unsigned char>(blob_version);
    // The updates already write text that is not yet verified. The tag must be set before the
    // final call, which compares it and fails on a wrong key or any changed byte.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, &version, 1) == 1 &&
        EVP_DecryptUpdate(ctx.get(), output, &length, cipher_text, text_size) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, bytes_of(tag)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), output + length, &final_length) == 1 &&
        length + final_length == text_size;
    if (!ok) {
        // The buffer may hold decrypted but unverified text, so it is wiped and never reaches the
        // caller.
        OPENSSL_cleanse(result.data(), result.size());
        return false;
    }
    plain = result;
    return true;
}

}  // namespace plat
