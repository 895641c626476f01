/*
 * Makes the random verifier and state of a sign-in and derives the challenge from the verifier.
 * The results are plain letters, digits, "-" and "_", so they fit into a URL without escaping.
 */
#include "api/oauth_pkce.h"

#include "platform/random.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <array>
#include <cstdint>

namespace oauth_pkce {

namespace {

constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The terminating null is not counted, which leaves 62 characters; the limit below is then 256 - 8
// = 248.
constexpr unsigned alphabet_size = sizeof(alphabet) - 1;
// Bytes at or above this limit are drawn again, so that every character is equally likely.
constexpr unsigned unbiased_limit = 256 - 256 % alphabet_size;
// PKCE allows 43 to 128 characters.
constexpr std::size_t verifier_length = 64;

}  // namespace

std::string make_verifier() {
    std::string verifier;
    // About one byte in 32 is rejected, so 96 bytes nearly always suffice; otherwise another block
    // is drawn.
    while (verifier.size() < verifier_length) {
        std::array<std::uint8_t, 96> bytes{};
        plat::random_fill(bytes.data(), bytes.size());
        for (const std::uint8_t byte : bytes) {
            if (byte >= unbiased_limit) continue;
            verifier.push_back(alphabet[byte % alphabet_size]);
            if (verifier.size() == verifier_length) break;
        }
    }
    return verifier;
}

std::string challenge(const std::string& verifier) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(verifier),
                                                       QCryptographicHash::Sha256);
    // 32 digest bytes give 44 Base64 characters, the last of them the dropped "=".
    return digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string make_state() {
    std::array<std::uint8_t, 16> bytes{};
    plat::random_fill(bytes.data(), bytes.size());
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()).toHex().toStdString();
}

}  // namespace oauth_pkce
