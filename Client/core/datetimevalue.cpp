#include "core/datetimevalue.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <regex>

namespace {

// Longer than any date with a fraction of the second down to nanoseconds, with room to spare.
constexpr std::size_t longest_date_text = 64;

// The reader of the date library wraps out-of-range fields into the next unit ("25:00:00" is the
// next day) and accepts other separators, so the shape is checked first. The matcher recurses
// once per character: a text from outside is measured before it is matched.
bool has_date_time_shape(const std::string& text) {
    if (text.size() > longest_date_text) return false;
    static const std::regex shape(
        R"(\d{4}-(\d{1,2}|[A-Za-z]{3})-\d{1,2} ([01]?\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d+)?)");
    return std::regex_match(text, shape);
}

void erase_first(std::string& text, const std::string& part) {
    const auto at = text.find(part);
    if (at != std::string::npos) text.erase(at, part.size());
}

}  // namespace

datetimevalue& datetimevalue::operator=(const std::string& value) {
    time.reset();
    text = value;
    erase_first(text, "+00:00");
    const auto t_at = text.find('T');
    if (t_at != std::string::npos) text[t_at] = ' ';
    return *this;
}

datetimevalue& datetimevalue::operator=(const boost::posix_time::ptime& value) {
    set_time(value);
    return *this;
}

void datetimevalue::set_time(const boost::posix_time::ptime& value) {
    time = value;
    text.clear();
}

boost::posix_time::ptime datetimevalue::to_ptime() {
    if (time) return *time;
    if (text.empty()) return boost::posix_time::not_a_date_time;
    if (has_date_time_shape(text)) {
        try {
            time = boost::posix_time::time_from_string(text);
            return *time;
        } catch (const std::exception&) {
            // An impossible date such as 30 February: unreadable like any other bad text.
        }
    }
    time.reset();
    return boost::posix_time::not_a_date_time;
}

std::string datetimevalue::to_string() {
    if (!text.empty()) return text;
    if (!time) return "not-a-date-time";
    text = boost::posix_time::to_simple_string(*time);
    return text;
}
