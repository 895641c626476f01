#pragma once

// A batch of event numbers waiting to be written: task id -> (event id -> done).

#include <cstdint>
#include <unordered_map>

using eventnumberbatch = std::unordered_map<std::int32_t, std::unordered_map<std::int64_t, bool>>;
