#pragma once

// The reply of the platform to a ranged download with several ranges: a multipart/byteranges
// body whose parts each carry exactly a Content-Type and a Content-Range line.

#include "transfers/block_exchange_types.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

// The boundary of the first line "Content-Type: ...boundary=..." (this capitalisation only);
// empty when none has one.
std::string get_multipart_boundary(const std::list<std::string>& headers);

// The parts in reply order, or null when the body does not have the expected form: first line
// skipped, then per part the delimiter, Content-Type, Content-Range, an empty line, the data and
// a line end; the body ends with the closing delimiter.
std::unique_ptr<file_parts> split_multipart(const char* data, std::size_t length,
                                            const std::string& boundary);

// "Content-Range: bytes first-last/total", any capitalisation; false unless
// first <= last < total.
bool parse_content_range(const std::string& line, std::uint64_t* first, std::uint64_t* last,
                         std::uint64_t* total);
