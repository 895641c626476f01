#pragma once

// The secrets of one browser sign-in: the PKCE verifier and its challenge, and the `state`
// that ties the relayed redirect to the sign-in that asked for it. Drawn from the operating
// system's cryptographic source.

#include <string>

namespace oauth_pkce {

// 64 characters from 0-9, a-z, A-Z, each equally likely.
std::string make_verifier();
// SHA-256 of the verifier, Base64 with the URL alphabet and without padding (43 characters).
std::string challenge(const std::string& verifier);
// 128 random bits as 32 lower-case hexadecimal digits.
std::string make_state();

}  // namespace oauth_pkce
