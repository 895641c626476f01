#include "core/datetimevalue.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <optional>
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

int digits(const std::string& text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The fraction of a second after the seconds of a common form (".250000"), as the full reader
// takes it: digits beyond the clock's resolution are dropped. None when anything else follows.
std::optional<boost::posix_time::time_duration> read_fraction(const std::string& text, std::size_t at) {
    if (at == text.size()) return boost::posix_time::time_duration(0, 0, 0);
    if (text[at] != '.' || at + 1 == text.size()) return std::nullopt;
    const int resolution_digits = boost::posix_time::time_duration::num_fractional_digits();
    std::int64_t ticks = 0;
    int taken = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        if (taken < resolution_digits) {
            ticks = ticks * 10 + (text[i] - '0');
            ++taken;
        }
    }
    for (; taken < resolution_digits; ++taken) ticks *= 10;
    return boost::posix_time::time_duration(0, 0, 0, ticks);
}

// The two forms written by this program and the caches it fills, "2024-May-01 10:20:30" and
// "2024-05-01 10:20:30", with or without a fraction of the second (".123456", as scans of the
// disk record them), read without the matcher: the caches hold one per file and the start-up
// reads them all. Anything else, or a field out of range, is left to the full reader, which
// gives the same time for these forms.
std::optional<boost::posix_time::ptime> read_common_form(const std::string& text) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() < 19 || text.size() > longest_date_text) return std::nullopt;
    const bool named = text[8] == '-';
    if (named && text.size() < 20) return std::nullopt;
    const std::size_t fraction_at = named ? 20 : 19;
    const auto fraction = read_fraction(text, fraction_at);
    if (!fraction) return std::nullopt;
    const std::size_t day_at = named ? 9 : 8;
    if (text[4] != '-' || text[day_at - 1] != '-' || text[day_at + 2] != ' ' || text[day_at + 5] != ':' ||
        text[day_at + 8] != ':')
        return std::nullopt;
    int month = 0;
    if (named) {
        for (int m = 0; m < 12; ++m)
            if (text.compare(5, 3, months[m]) == 0) month = m + 1;
    } else {
        month = digits(text, 5, 2);
    }
    const int year = digits(text, 0, 4);
    const int day = digits(text, day_at, 2);
    const int hour = digits(text, day_at + 3, 2);
    const int minute = digits(text, day_at + 6, 2);
    const int second = digits(text, day_at + 9, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    try {
        const boost::gregorian::date day_value(static_cast<unsigned short>(year),
                                               static_cast<unsigned short>(month),
                                               static_cast<unsigned short>(day));
        return boost::posix_time::ptime(day_value, boost::posix_time::time_duration(hour, minute, second) + *fraction);
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
    if (const auto common = read_common_form(text)) {
        time = *common;
        return *time;
    }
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
