/*
 * Turns the command line into checked options, and turns the platform's first reply and its
 * sign-in answer into a message with an exit code. The three public functions share one
 * convention: an empty optional means go on, a value means stop with that failure. They are meant
 * to run in order, since the host, port and login stored by read_setup_options() are quoted in the
 * messages of the other two. Nothing is printed here and no request is made; the caller does both.
 */
#include "setup_failures.h"

#include "api/http_response.h"
#include "api/plain_http.h"

#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <cerrno>
#include <map>

namespace {

// Names are kept without their leading dashes. A required option must be in both lists, or
// takes_value() would refuse it as unknown while the final check still asked for it. Only
// remote-folder may be left out.
const char* const value_options[] = {"host", "port", "login", "password-file", "local", "remote-folder"};
const char* const required_options[] = {"host", "port", "login", "password-file", "local"};

setup_failure usage_failure(const std::string& what) { return {setup_exit::usage, what}; }

bool takes_value(const std::string& name) {
    // The name is a std::string, so this compares the text and not the pointers.
    for (const char* option : value_options)
        if (name == option) return true;
    return false;
}

// 1 to 65535, in decimal digits only.
bool read_port(const std::string& text, int& port) {
    // At most five digits keeps the value at 99999 or less, so the sum below cannot overflow an
    // int. A number such as 70000 passes here and is refused by the range test.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        // Shifts the digits read so far and adds the next: "443" goes through 4, 44 and 443.
        // Leading zeros are accepted within the five characters, so "00080" gives 80.
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    // Written only on success; a refused text leaves the caller's port as it was.
    port = value;
    return true;
}

// A host name or an IP address, nothing around it.
bool valid_host(const std::string& host) {
    if (host.empty()) return false;
    QUrl url;
    // Strict mode corrects nothing: a character that a host cannot hold, such as a slash, leaves
    // the URL invalid or its host empty, hence the two tests below.
    url.setHost(QString::fromStdString(host), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

std::string address(const setup_options& options) {
    // Brackets keep the colons of an IPv6 address apart from the one before the port: ::1 with
    // port 443 gives [::1]:443, while example.org gives example.org:443.
    const bool ipv6 = options.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(options.port);
}

}  // namespace

// Works in two passes: the loop collects the words, then the values are checked once the whole
// line is known, so --ssl counts even when it comes after --host. The first fault found is the one
// returned. The options may be partly filled by then, so use them only when nothing is returned.
std::optional<setup_failure> read_setup_options(int argc, const char* const* argv, setup_options& options) {
    std::map<std::string, std::string> given;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--ssl") {
            options.ssl = true;
            continue;
        }
        if (word == "--allow-plain-http") {
            options.allow_plain_http = true;
            continue;
        }
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (word.rfind("--", 0) != 0) return usage_failure("unexpected argument \"" + word + "\"");
        const std::string name = word.substr(2);
        // Tested ahead of takes_value(), which would refuse it too, but without saying what to use
        // instead.
        if (name == "password")
            return usage_failure("unknown option --password: the password is read from a file so that it never "
                                 "shows in the process list; give --password-file FILE (or - for standard input)");
        if (!takes_value(name)) return usage_failure("unknown option " + word);
        if (i + 1 >= argc) return usage_failure("the option " + word + " needs a value");
        if (given.count(name)) return usage_failure("the option " + word + " is given twice");
        // The value is consumed here whatever it looks like, so "--password-file -" works: the
        // lone dash never reaches the prefix test above.
        given[name] = argv[++i];
    }
    // An option given with an empty value counts as missing, so the code below can rely on these
    // five being non-empty.
    for (const char* name : required_options)
        if (!given.count(name) || given[name].empty())
            return usage_failure(std::string("the option --") + name + " is missing");

    options.host = given["host"];
    // Comes before valid_host(), which would only say that the text is not a host name; a pasted
    // URL gets advice on --ssl instead.
    if (options.host.find("://") != std::string::npos)
        return setup_failure{setup_exit::invalid_value,
                             "--host takes a host name or address without a scheme (\"" + options.host +
                                 "\"); add --ssl for a platform on HTTPS"};
    if (!valid_host(options.host))
        return setup_failure{setup_exit::invalid_value, "\"" + options.host + "\" is not a host name or address"};
    // Plain HTTP passes without the flag only for a loopback host, where the password does not
    // leave the computer.
    if (!options.ssl && !options.allow_plain_http && !is_loopback_host(options.host))
        return setup_failure{setup_exit::plain_http_refused,
                             options.host + " is not this computer: over plain HTTP the password and the session's "
                                            "keys would travel in clear. Add --ssl for a platform on HTTPS, or "
                                            "--allow-plain-http to accept plain HTTP for this address"};
    if (!read_port(given["port"], options.port))
        return setup_failure{setup_exit::invalid_value,
                             "--port takes a number from 1 to 65535, not \"" + given["port"] + "\""};
    options.login = given["login"];
    options.password_file = given["password-file"];
    options.local = given["local"];
    // When the option is absent, the default name set in setup_options stays.
    if (given.count("remote-folder")) {
        if (given["remote-folder"].empty())
            return setup_failure{setup_exit::invalid_value, "--remote-folder needs a folder name"};
        options.remote_folder = given["remote-folder"];
    }
    return std::nullopt;
}

// Looks at the outcome first and reads the transport code only when the request neither succeeded
// nor timed out. An HTTP error status alone is no failure here: a reply recognised as the
// platform's is enough.
std::optional<setup_failure> reach_failure(const http_response& reply, const setup_options& options) {
    const std::string where = address(options);
    if (reply.outcome == request_outcome::ok) {
        if (reply.platform_reply) return std::nullopt;
        return setup_failure{setup_exit::not_a_platform,
                             where + " answered (HTTP status " + std::to_string(reply.status) +
                                 ") but it is not a Kestrova platform; check the host and the port"};
    }
    if (reply.outcome == request_outcome::timeout)
        return setup_failure{setup_exit::unreachable, where + " did not answer in time"};
    switch (reply.transport_code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return setup_failure{setup_exit::host_not_found, "the host \"" + options.host + "\" is not known"};
    case CURLE_COULDNT_CONNECT:
        // curl reports the same code for a closed port and for a host with no route; the system's
        // error number tells them apart.
        if (reply.system_error == ECONNREFUSED)
            return setup_failure{setup_exit::connection_refused,
                                 "nothing answers on " + where + " (connection refused); check the port"};
        return setup_failure{setup_exit::unreachable, options.host + " cannot be reached from this computer"};
    case CURLE_OPERATION_TIMEDOUT:
        return setup_failure{setup_exit::unreachable, where + " did not answer in time"};
    case CURLE_PEER_FAILED_VERIFICATION:
        return setup_failure{setup_exit::untrusted,
                             "the certificate of " + where + " is not trusted by this computer"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return setup_failure{setup_exit::tls_failed,
                             where + " does not answer over HTTPS (the TLS handshake failed); leave out --ssl "
                                     "for a platform on plain HTTP"};
    // A server that expects TLS often answers a plain request this way, so --ssl is suggested only
    // when it was not given.
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
        return setup_failure{setup_exit::not_a_platform,
                             where + " gave no HTTP answer" +
                                 (options.ssl ? std::string() : "; add --ssl for a platform on HTTPS")};
    default:
        return setup_failure{setup_exit::unreachable,
                             where + " could not be reached (" +
                                 curl_easy_strerror(static_cast<CURLcode>(reply.transport_code)) + ")"};
    }
}

// Answers 2 and 3 share an exit code and differ only in their message. A number not listed is
// reported as a general failure and never as a success.
std::optional<setup_failure> sign_in_failure(int answer, const setup_options& options) {
    switch (answer) {
    case 0: return std::nullopt;
    case 1:
        return setup_failure{setup_exit::sign_in_refused,
                             "the platform refused the sign-in of " + options.login + ": wrong login or password"};
    case 2:
        return setup_failure{setup_exit::account_unusable,
                             "the account " + options.login + " was deleted from the platform"};
    case 3:
        return setup_failure{setup_exit::account_unusable,
                             "the platform has expired and must be renewed (payment required)"};
    default:
        return setup_failure{setup_exit::failed,
                             "the sign-in of " + options.login + " did not succeed (no usable answer from the platform)"};
    }
}
