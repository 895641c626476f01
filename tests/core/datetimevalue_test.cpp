/*
 * Checks a value that can hold a date as text, as a Boost ptime, or as both. Assigning text
 * normalises it at once, while to_ptime parses it on request and answers not-a-date-time if it
 * cannot be read. Assigning a time works the other way round, with to_string producing the text.
 * Each assignment must drop the other form, or a getter would answer with the earlier value.
 * Tables, random values and huge inputs cover the parsing, and the last tests cover assignment and
 * copying.
 */
#include "core/datetimevalue.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;
using boost::gregorian::date;

// Microseconds are added as their own duration because the fourth argument of time_duration counts
// ticks, whose length depends on how Boost is configured.
ptime at(int y, int mo, int d, int h, int mi, int s, long us = 0) {
    return ptime(date(y, mo, d), time_duration(h, mi, s) + boost::posix_time::microseconds(us));
}

// One row: the text assigned, the text to_string must then return, and the time to_ptime must
// give.
struct text_case {
    std::string given;
    std::string stored;
    ptime time;  // not-a-date-time when the text is unreadable
};

TEST(DateTimeValue, TextIsNormalisedAndReadInBothFormsOfMonth) {
    // A default-constructed ptime is not-a-date-time, and two such values compare equal, so
    // unreadable rows can use the same EXPECT_EQ as the others.
    const ptime nadt;
    // An offset other than +00:00 stays in the text and makes it unreadable, so a local time is
    // never taken for UTC. Day numbers are checked against the month and year: 29 February passes
    // in 2024 but not in 2023. Hour 24 and second 60 are refused, and year 0999 lies before 1400,
    // where Boost's dates begin.
    const std::vector<text_case> cases = {
        {"2024-05-01T10:20:30+00:00", "2024-05-01 10:20:30", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01 10:20:30", "2024-05-01 10:20:30", at(2024, 5, 1, 10, 20, 30)},
        {"2024-May-01 10:20:30", "2024-May-01 10:20:30", at(2024, 5, 1, 10, 20, 30)},
        {"2024-Dec-31 23:59:59.250000", "2024-Dec-31 23:59:59.250000", at(2024, 12, 31, 23, 59, 59, 250000)},
        {"2024-05-01T10:20:30.5+00:00", "2024-05-01 10:20:30.5", at(2024, 5, 1, 10, 20, 30, 500000)},
        {"2024-2-3 4:05:06", "2024-2-3 4:05:06", at(2024, 2, 3, 4, 5, 6)},
        // Only the first "+00:00" and the first "T" are touched.
        {"2024-05-01T10:20:30+02:00", "2024-05-01 10:20:30+02:00", nadt},
        {"2024-05-01T10:20:30Z", "2024-05-01 10:20:30Z", nadt},
        {"2024-05-01 10:20", "2024-05-01 10:20", nadt},
        {"2024-05-01", "2024-05-01", nadt},
        {"2024-02-30 10:00:00", "2024-02-30 10:00:00", nadt},
        {"2024-05-01 25:00:00", "2024-05-01 25:00:00", nadt},
        {"2024-05-01 10:61:00", "2024-05-01 10:61:00", nadt},
        {"2024/05/01 10:20:30", "2024/05/01 10:20:30", nadt},
        {"yesterday", "yesterday", nadt},
        {"2024-Feb-29 00:00:00", "2024-Feb-29 00:00:00", at(2024, 2, 29, 0, 0, 0)},
        {"2023-Feb-29 00:00:00", "2023-Feb-29 00:00:00", nadt},
        {"2024-Apr-31 12:00:00", "2024-Apr-31 12:00:00", nadt},
        {"2024-May-00 12:00:00", "2024-May-00 12:00:00", nadt},
        {"2024-Mai-01 12:00:00", "2024-Mai-01 12:00:00", nadt},
        {"2024-13-01 12:00:00", "2024-13-01 12:00:00", nadt},
        {"2024-00-01 12:00:00", "2024-00-01 12:00:00", nadt},
        {"2024-05-01 23:59:60", "2024-05-01 23:59:60", nadt},
        {"2024-05-01 24:00:00", "2024-05-01 24:00:00", nadt},
        {"0999-Jan-01 00:00:00", "0999-Jan-01 00:00:00", nadt},
        {"1970-Jan-01 00:00:00", "1970-Jan-01 00:00:00", at(1970, 1, 1, 0, 0, 0)},
        {"2024-05-01 10:2a:30", "2024-05-01 10:2a:30", nadt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        datetimevalue v;
        v = c.given;
        EXPECT_EQ(v.to_string(), c.stored);
        EXPECT_EQ(v.to_ptime(), c.time);
        // A second call answers the same (cached, or tried again for an unreadable text).
        EXPECT_EQ(v.to_ptime(), c.time);
        EXPECT_EQ(v.to_string(), c.stored);
    }
}

// The forms the caches hold, with fractions of every length scans write and more, read as the
// full reader of the date library reads them (digits beyond its resolution dropped).
TEST(DateTimeValue, TheCommonFormsWithAFractionReadAsTheFullReaderReadsThem) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The fixed seed keeps runs repeatable. The order in which the snprintf arguments draw their
    // numbers is up to the compiler, though, so the trace with the finished text is what
    // identifies a failing case.
    std::mt19937 random(20261226);
    for (int i = 0; i < 5000; ++i) {
        // Drawn ahead of the text because it serves both forms: as an index from 0 for the name
        // and plus one for the number. Days stop at 28, which every month has.
        const int month = static_cast<int>(random() % 12);
        char text[64];
        const bool named = random() % 2 == 0;
        if (named)
            std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d", 1970 + static_cast<int>(random() % 100),
                          months[month], 1 + static_cast<int>(random() % 28), static_cast<int>(random() % 24),
                          static_cast<int>(random() % 60), static_cast<int>(random() % 60));
        else
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1970 + static_cast<int>(random() % 100),
                          month + 1, 1 + static_cast<int>(random() % 28), static_cast<int>(random() % 24),
                          static_cast<int>(random() % 60), static_cast<int>(random() % 60));
        std::string value = text;
        // Gives 0 to 12 digits. Zero means no point at all, since a point without digits is one of
        // the refused forms below.
        const int fraction_digits = static_cast<int>(random() % 13);
        if (fraction_digits > 0) {
            value += '.';
            for (int d = 0; d < fraction_digits; ++d) value += static_cast<char>('0' + random() % 10);
        }
        SCOPED_TRACE(value);
        datetimevalue v;
        v = value;
        EXPECT_EQ(v.to_ptime(), boost::posix_time::time_from_string(value));
    }
    // Not a fraction: left to the full reader, which refuses them.
    for (const char* refused : {"2024-May-01 10:20:30.", "2024-05-01 10:20:30.5x", "2024-05-01 10:20:30 ",
                                "2024-May-01 10:20:30,5"}) {
        SCOPED_TRACE(refused);
        datetimevalue v;
        v = std::string(refused);
        EXPECT_TRUE(v.to_ptime().is_not_a_date_time());
    }
}

TEST(DateTimeValue, AnOverlongTextFromOutsideIsUnreadableNotACrash) {
    // Dates come from the platform's replies; a huge fraction once took the matcher down.
    for (const std::size_t digits : {std::size_t{9}, std::size_t{200}, std::size_t{1000000}}) {
        SCOPED_TRACE(digits);
        datetimevalue v;
        v = "2024-05-01T10:20:30." + std::string(digits, '1') + "+00:00";
        // This only sorts the three lengths used here; nine is not the limit, as the test above
        // expects fractions of up to 12 digits to be read.
        EXPECT_EQ(v.to_ptime().is_not_a_date_time(), digits > 9);
        // Date, time and point take 20 characters. The "T" became a space and the offset was
        // removed, so even a text too long to be read is still normalised.
        EXPECT_EQ(v.to_string().size(), 20 + digits);
    }
    datetimevalue garbage;
    garbage = std::string(1000000, '2');
    EXPECT_TRUE(garbage.to_ptime().is_not_a_date_time());
}

TEST(DateTimeValue, TimeIsWrittenWithMonthAbbreviationAndReadBack) {
    const std::vector<std::pair<ptime, std::string>> cases = {
        {at(2024, 5, 1, 10, 20, 30), "2024-May-01 10:20:30"},
        {at(1999, 1, 9, 0, 0, 0), "1999-Jan-09 00:00:00"},
        {at(2024, 12, 31, 23, 59, 59, 123456), "2024-Dec-31 23:59:59.123456"},
    };
    for (const auto& [time, text] : cases) {
        SCOPED_TRACE(text);
        datetimevalue written;
        // The text gets an English month name and two-digit fields. A fraction appears only when
        // it is not zero: the third time ends in .123456, the first two have none.
        written.set_time(time);
        EXPECT_EQ(written.to_string(), text);
        EXPECT_EQ(written.to_ptime(), time);

        // A new object that is given only the text must parse it, whereas the one above could
        // answer from the time it was set with.
        datetimevalue read;
        read = written.to_string();
        EXPECT_EQ(read.to_ptime(), time);
    }
}

TEST(DateTimeValue, EmptyValueIsNotADateTime) {
    datetimevalue v;
    EXPECT_TRUE(v.to_ptime().is_not_a_date_time());
    EXPECT_EQ(v.to_string(), "not-a-date-time");
    // Asking does not set anything.
    EXPECT_TRUE(v.to_ptime().is_not_a_date_time());

    // Assigning an empty string equals never having assigned anything: to_string answers with the
    // placeholder, not with an empty text.
    v = std::string();
    EXPECT_TRUE(v.to_ptime().is_not_a_date_time());
    EXPECT_EQ(v.to_string(), "not-a-date-time");
}

TEST(DateTimeValue, AssigningOneFormDropsTheOther) {
    datetimevalue v;
    v = at(2024, 5, 1, 10, 20, 30);
    EXPECT_EQ(v.to_string(), "2024-May-01 10:20:30");  // now holds both forms

    v = std::string("2020-01-02T03:04:05+00:00");
    // Fails if the time from 2024 is still held after the text was assigned.
    EXPECT_EQ(v.to_ptime(), at(2020, 1, 2, 3, 4, 5));
    EXPECT_EQ(v.to_string(), "2020-01-02 03:04:05");

    v = at(2021, 6, 7, 8, 9, 10);
    // Here the text from 2020 has to go, although it had just been returned.
    EXPECT_EQ(v.to_string(), "2021-Jun-07 08:09:10");

    v = std::string("garbage");
    // Unreadable text must not bring back the 2021 time assigned before it.
    EXPECT_TRUE(v.to_ptime().is_not_a_date_time());
}

TEST(DateTimeValue, CopiesCarryBothFormsAndStayIndependent) {
    datetimevalue source;
    source = at(2024, 5, 1, 10, 20, 30);

    datetimevalue copy;
    // Gives the target a value of its own first, so the copy has to replace something.
    copy = std::string("2000-01-01 00:00:00");
    copy = source;
    EXPECT_EQ(copy.to_ptime(), at(2024, 5, 1, 10, 20, 30));
    EXPECT_EQ(copy.to_string(), "2024-May-01 10:20:30");

    source = std::string("2010-10-10 10:10:10");
    // The source has changed since, so this fails if both objects share their content.
    EXPECT_EQ(copy.to_ptime(), at(2024, 5, 1, 10, 20, 30));

    // Copying a text-only value drops the copy's own time.
    datetimevalue text_only;
    text_only = std::string("2011-11-11 11:11:11");
    copy = text_only;
    EXPECT_EQ(copy.to_ptime(), at(2011, 11, 11, 11, 11, 11));

    datetimevalue empty;
    // Copying an empty value must clear the text and the time the target held, not skip them
    // because the source has none.
    copy = empty;
    EXPECT_TRUE(copy.to_ptime().is_not_a_date_time());
    EXPECT_EQ(copy.to_string(), "not-a-date-time");
}

}  // namespace
