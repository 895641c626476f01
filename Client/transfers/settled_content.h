#pragma once

// Whether a local file has stopped changing, as it must have before it is read for sending: no
// write, truncation or status change (a rename, a replacement) for the settle time by its own
// times, and its identity (file_digests.h) the same meanwhile. A program that empties a file and
// writes it again piece by piece keeps it recent throughout; read then, it would be sent empty
// or half-written. Times in the future (another clock, a date set by hand) count from when the
// identity was first seen here.
//
// The wait runs on the calling thread, in short steps, and ends at its cancellation
// (threadcanceller.h).

#include "transfers/file_digests.h"

#include <chrono>
#include <optional>
#include <string>

namespace settled_content {

inline constexpr std::chrono::milliseconds default_settle_time{2000};

// How long a file must stand still.
std::chrono::milliseconds settle_time();
// Test knob: tests shorten the settle time.
void set_settle_time(std::chrono::milliseconds time);

// The file's identity once it has stood still for the settle time; nothing when it is no regular
// file, or still changed after `limit`. Throws the thread's cancellation (tessalyexception 5).
std::optional<file_identity> wait_until_settled(const std::string& path, std::chrono::milliseconds limit);

}  // namespace settled_content
