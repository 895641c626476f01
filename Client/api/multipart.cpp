/*
 * Takes a multipart reply apart into blocks of data with their file offsets. The boundary comes
 * from the response headers and is then given to the splitter, which walks the body once with a
 * single read position and relies on each part's Content-Range for the length of its data. Any
 * deviation rejects the whole body, so no partial list is returned.
 */
#include "api/multipart.h"

#include "core/byte_strings.h"
#include "core/text_utils.h"

#include <boost/regex.hpp>

std::string get_multipart_boundary(const std::list<std::string>& headers) {
    // The captured boundary ends before a carriage return, so header lines may still carry theirs.
    static const boost::regex expression(R"(^Content-Type\s*:.*boundary=([^\r]*)\r*$)");
    for (const std::string& line : headers) {
        boost::smatch match;
        if (boost::regex_match(line, match, expression)) return match[1].str();
    }
    return std::string();
}

// The outputs are written only after every check has passed, and a null pointer skips that value.
bool parse_content_range(const std::string& line, std::uint64_t* first, std::uint64_t* last,
                         std::uint64_t* total) {
    static const boost::regex expression(R"(^content-range: bytes (\d+)-(\d+)/(\d+)$)");
    boost::smatch match;
    // The expression is in lower case, so the line is lowered to match any capitalisation.
    const std::string lower = to_lower(line);
    if (!boost::regex_search(lower, match, expression) || match.size() != 4) return false;
    // A number whose conversion throws makes the line invalid instead of letting the exception
    // out.
    try {
        const std::uint64_t a = string_to_uint64(match[1].str());
        const std::uint64_t b = string_to_uint64(match[2].str());
        const std::uint64_t c = string_to_uint64(match[3].str());
        // A range that ends before it starts or past the file's end describes no bytes of it;
        // its length would also wrap for a last byte of 2^64 - 1.
        if (b < a || b >= c) return false;
        if (first) *first = a;
        if (last) *last = b;
        if (total) *total = c;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<file_parts> split_multipart(const char* data, std::size_t length,
                                            const std::string& boundary) {
    static const boost::regex content_type(R"(^content-type\s*:.*$)");
    const std::string delimiter = "--" + boundary;
    const std::string closing = delimiter + "--";
    auto parts = std::make_unique<file_parts>();
    std::size_t position = 0;
    read_line(data, length, position);
    if (position >= length) return nullptr;
    for (;;) {
        const std::string line = read_line(data, length, position);
        // The closing delimiter is the only successful way out. Directly after the skipped first
        // line it gives an empty list, not null.
        if (line != delimiter) return line == closing ? std::move(parts) : nullptr;
        if (!boost::regex_search(to_lower(read_line(data, length, position)),
                                 content_type))
            return nullptr;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (!parse_content_range(read_line(data, length, position), &first, &last, nullptr)) return nullptr;
        if (!read_line(data, length, position).empty()) return nullptr;
        // Both ends are inclusive: bytes 100-199 give 199 - 100 + 1 = 100 bytes.
        const std::uint64_t size = last - first + 1;
        // Comparing with the bytes left avoids the overflow that position + size could have.
        if (size > length - position) return nullptr;
        file_part part;
        part.data.assign(data + position, data + position + size);
        part.offset = first;
        parts->push_back(std::move(part));
        position += size;
        // Data running up to the end of the body is refused, since a line end and another
        // delimiter must follow.
        if (position >= length) return nullptr;
        if (!read_line(data, length, position).empty()) return nullptr;
        if (position >= length) return nullptr;
    }
}
