#include "database/read_rules.h"

#include <charconv>
#include <locale>
#include <sstream>
#include <system_error>

namespace read_rules {

namespace {

bool is_stream_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool starts_number(const char* at, const char* end) {
    if (at == end)
        return false;
    if (*at >= '0' && *at <= '9')
        return true;
    return *at == '.' && at + 1 != end && at[1] >= '0' && at[1] <= '9';
}

}  // namespace

bool parse_int32(const std::string& text, std::int32_t& out) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::int32_t value = 0;
    in >> value;
    if (in.fail())
        return false;
    out = value;
    return true;
}

bool parse_double(const std::string& text, double& out) {
    // A stream refuses "2e" whole, though "2" is the longest number it begins with; the
    // longest number is taken here, the rest ignored. No "inf", "nan" or hexadecimal form, as a
    // stream reads none.
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at != end && is_stream_space(*at))
        ++at;
    const char* number = at;
    if (at != end && (*at == '+' || *at == '-'))
        ++at;
    if (!starts_number(at, end))
        return false;
    if (*number == '+')
        number = at;
    double value = 0;
    const std::from_chars_result result =
        std::from_chars(number, end, value, std::chars_format::general);
    if (result.ec != std::errc())
        return false;
    out = value;
    return true;
}

}  // namespace read_rules
