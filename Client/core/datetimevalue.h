#pragma once

// A date and time held as text (from the platform's JSON or a database column) or as a time
// value computed by the client. It keeps the form it was given and converts to the other only
// when asked, keeping the result.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <optional>
#include <string>

class datetimevalue {
public:
    datetimevalue() = default;
    datetimevalue(const datetimevalue&) = default;
    datetimevalue& operator=(const datetimevalue&) = default;
    ~datetimevalue() = default;

    // Drops the time and keeps the text normalised: the first "+00:00" removed, then the first
    // "T" turned into a blank ("2024-05-01T10:20:30+00:00" -> "2024-05-01 10:20:30").
    datetimevalue& operator=(const std::string& value);

    // Keeps the time and clears the text.
    datetimevalue& operator=(const boost::posix_time::ptime& value);
    void set_time(const boost::posix_time::ptime& value);

    // The time; parsed from the text on first need ("YYYY-MM-DD hh:mm:ss[.f]", month as a
    // number or an English abbreviation). not-a-date-time when empty or unreadable; an
    // unreadable text is kept and tried again at the next call.
    boost::posix_time::ptime to_ptime();

    // The text; written from the time on first need ("2024-May-01 10:20:30[.ffffff]").
    // "not-a-date-time" when empty.
    std::string to_string();

private:
    std::string text;
    std::optional<boost::posix_time::ptime> time;
};
