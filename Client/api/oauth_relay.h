#pragma once

// The hand-over of a browser sign-in's redirect from the process the browser starts to the
// running client. The browser opens "kv-drive://oauth?code=...&state=..."; that second process
// sends the redirect's query, as the browser gave it, followed by one zero byte, over TCP to
// the sign-in listener of the running client on 127.0.0.1, then ends. The listener reads up to
// the zero byte and accepts the message only when its `state` is the one of the sign-in in
// progress.

#include <QByteArray>

#include <cstdint>
#include <string>

inline const std::string OAUTH_REDIRECT_URI = "kv-drive://oauth";
inline const std::string OAUTH_URL_SCHEME = "kv-drive";
// Relayed messages longer than this are not a redirect of ours.
constexpr int OAUTH_RELAY_MAX_BYTES = 16384;

// The listener's port: 4242, or what a test set.
std::uint16_t oauth_relay_port();
// Test knob: another port (0 restores 4242), so that test programs running side by side do not
// meet on one port.
void set_oauth_relay_port(std::uint16_t port);

// How long the listener keeps a silent connection: 10 s, or what a test set.
int oauth_relay_idle_timeout_ms();
// Test knob: another time (0 restores 10 s).
void set_oauth_relay_idle_timeout_ms(int milliseconds);

// True when the argument is a sign-in redirect (it begins with "kv-drive://oauth").
bool is_oauth_redirect(const std::string& argument);

// Sends the redirect's query to the listener, waiting at most 30 s for the connection; true
// when it was delivered. The argument pre-scan of the program calls it for a redirect and
// then ends the process whatever the answer.
bool relay_oauth_redirect(const std::string& argument);

// What a relayed message carries.
struct oauth_relay_message {
    std::string code;
    std::string state;
    bool has_state = false;
};

// The message's bytes up to the first zero byte (all of them without one), read as a query.
oauth_relay_message read_relay_message(const QByteArray& bytes);
