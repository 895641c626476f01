#pragma once

// What kestro-setup tells when it cannot configure the client: one message and one exit code
// per kind of bad input or unreachable platform, so that scripts can tell them apart.

#include <optional>
#include <string>

struct http_response;

namespace setup_exit {
enum : int {
    configured = 0,
    failed = 1,            // a step after the sign-in (remote folder, local folder, settings)
    usage = 2,             // an unknown option, a missing option or a missing value
    invalid_value = 3,     // a port that is not a number from 1 to 65535, a host that is not one
    no_password = 4,       // the password could not be read
    host_not_found = 5,    // the host name is not known
    unreachable = 6,       // no route to the host, or no answer in time
    connection_refused = 7,  // nothing listens on that port
    tls_failed = 8,        // the TLS handshake failed (not an HTTPS server on that port)
    untrusted = 9,         // the platform's certificate is not trusted
    not_a_platform = 10,   // something answered, but not a Kestrova platform
    sign_in_refused = 11,  // wrong login or password
    account_unusable = 12,  // the account was deleted, or the platform must be paid for
    plain_http_refused = 13,  // plain HTTP to another computer without --allow-plain-http
};
}

struct setup_failure {
    int exit_code = setup_exit::failed;
    std::string message;
};

// The options of a configuration run, checked.
struct setup_options {
    std::string host;
    int port = 0;
    bool ssl = false;
    // Plain HTTP to another computer, the password and the session's keys in clear, accepted.
    bool allow_plain_http = false;
    std::string login;
    std::string password_file;
    std::string local;
    std::string remote_folder = "Kestrova Derav";
};

// Reads the command line after the program name; a failure names the option at fault.
std::optional<setup_failure> read_setup_options(int argc, const char* const* argv, setup_options& options);

// Why the platform could not be reached at "host:port", from its reply to a first request;
// nothing when a platform answered.
std::optional<setup_failure> reach_failure(const http_response& reply, const setup_options& options);

// Why the platform refused the sign-in, from `apifunctions::authenticate`'s answer; nothing
// when it signed in.
std::optional<setup_failure> sign_in_failure(int answer, const setup_options& options);
