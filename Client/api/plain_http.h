#pragma once

// Plain HTTP to the platform. A platform on this computer is spoken to that way without a
// question: nothing on the way can read it. Any other address gets plain HTTP only after the
// user said yes to it (the setup window's question, or kestro-setup's --allow-plain-http), kept
// with the settings (config.db's property "plainhttp", the address's base URL) for the later
// starts: without it the platform client sends that address nothing, and the start-up says why.

#include <string>

// Whether the host names this computer as text: "localhost", an address of 127.0.0.0/8 or
// "::1" (with or without brackets). A name that only resolves there does not count.
bool is_loopback_host(const std::string& host);

// Whether the platform at that base URL ("http://host[:port][/path]") may be spoken to: over
// HTTPS, on this computer, or at the address the user said yes to.
bool plain_http_permitted(const std::string& base_url);

// Keeps the user's yes to plain HTTP at that base URL (in place of an earlier one); false when
// it could not be kept.
bool permit_plain_http(const std::string& base_url);
