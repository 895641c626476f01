// Multipart range replies, header values, URL parsing and joining, the HTTPS-redirect probe, and the JSON
// body builder and member checks.
#include "api/curl_client.h"
#include "api/header_values.h"
#include "api/json_body_builder.h"
#include "api/jsonparsing.h"
#include "api/multipart.h"
#include "api/support/api_support.h"
#include "api/url_parsing.h"
#include "api/urlpath.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(ParsersTest, MultipartBoundary) {
    // The boundary is found although the status line comes first, so the whole list of header
    // lines is searched.
    EXPECT_EQ(get_multipart_boundary({"HTTP/1.1 206", "Content-Type: multipart/byteranges; boundary=abc"}),
              "abc");
    // A carriage return left at the end of the line must not become part of the boundary, or no
    // delimiter in the body would match it.
    EXPECT_EQ(get_multipart_boundary({"Content-Type: multipart/byteranges; boundary=abc\r"}), "abc");
    // This lookup is case-sensitive, unlike get_header_value, and a miss yields an empty string
    // rather than an error.
    EXPECT_EQ(get_multipart_boundary({"content-type: multipart/byteranges; boundary=abc"}), "");
    EXPECT_EQ(get_multipart_boundary({"Content-Type: application/json"}), "");
}

TEST(ParsersTest, UrlPathJoinsWithOneSeparator) {
    struct joining {
        std::vector<std::string> elements;
        std::string expected;
    };
    // Each row appends its elements in order to a new path. At a joint, one separator is dropped
    // from each side if present and one is put between: "a//" and "//b" become "a/", "/" and "/b",
    // hence three slashes out of four.
    const joining cases[] = {
        {{"/api"}, "/api"},
        {{"/api", "folder"}, "/api/folder"},
        {{"/api/", "/x"}, "/api/x"},
        {{"/api/", "x"}, "/api/x"},
        {{"/api", "/x"}, "/api/x"},
        {{"https://host:8443", "proxy_detect"}, "https://host:8443/proxy_detect"},
        {{"https://host/", "/proxy_detect"}, "https://host/proxy_detect"},
        // An element onto an empty path is taken unchanged, slashes and all.
        {{"api/"}, "api/"},
        {{"//"}, "//"},
        {{""}, ""},
        {{"", "folder"}, "folder"},
        // Only one separator of the joint is dropped; the elements' own stay.
        {{"a//", "//b"}, "a///b"},
        {{"a", ""}, "a/"},
        {{"a/", ""}, "a/"},
        // Nothing is encoded: blanks, percent signs and queries stay as they are.
        {{"/api/path", "my file%20 é?x=1&y"}, "/api/path/my file%20 é?x=1&y"},
    };
    for (const joining& c : cases) {
        urlpath joined;
        for (const std::string& element : c.elements) joined.append(element);
        EXPECT_EQ(joined.path(), c.expected) << ::testing::PrintToString(c.elements);
    }
    // The calls chain on the same object.
    urlpath chained;
    // Comparing addresses shows that append returns the object itself and not a copy, so a chain
    // changes the original.
    EXPECT_EQ(&chained.append("/api").append("folder"), &chained);
    EXPECT_EQ(chained.path(), "/api/folder");
    // The separator is a constructor argument, and the same joint rule holds for it: "a." and ".b"
    // give "a.b", then "c" gets a dot of its own.
    urlpath dots(".");
    EXPECT_EQ(dots.append("a.").append(".b").append("c").path(), "a.b.c");
}

TEST(ParsersTest, ContentRange) {
    // The nines differ from every expected result below, so a value that was never written would
    // fail the check.
    std::uint64_t first = 9, last = 9, total = 9;
    EXPECT_TRUE(parse_content_range("Content-Range: bytes 0-99/1000", &first, &last, &total));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 99u);
    EXPECT_EQ(total, 1000u);
    // The header name and the unit are both matched without regard to case.
    EXPECT_TRUE(parse_content_range("CONTENT-RANGE: BYTES 5-6/7", &first, &last, &total));
    EXPECT_EQ(first, 5u);
    // An unknown total, written as an asterisk, is refused because the range could not be checked
    // against the file size.
    EXPECT_FALSE(parse_content_range("Content-Range: bytes 0-99/*", &first, &last, &total));
    // The last byte does not fit in 64 bits; it must be refused, not wrapped or clamped to a
    // usable number.
    EXPECT_FALSE(parse_content_range("Content-Range: bytes 0-99999999999999999999999/1", &first,
                                     &last, &total));
    // Ranges that name no bytes of the file are refused, and the outputs stay as they were.
    first = last = total = 9;
    for (const char* inconsistent : {"Content-Range: bytes 0-18446744073709551615/10",
                                     "Content-Range: bytes 0-18446744073709551615/18446744073709551615",
                                     "Content-Range: bytes 5-4/10", "Content-Range: bytes 0-10/10",
                                     "Content-Range: bytes 0-0/0"}) {
        EXPECT_FALSE(parse_content_range(inconsistent, &first, &last, &total)) << inconsistent;
        // Three nines make 27, so one sum covers all three outputs.
        EXPECT_EQ(first + last + total, 27u) << inconsistent;
    }
    // The last byte may be at most the total minus one: 9 of 10 passes here, while 10 of 10 is
    // refused above.
    EXPECT_TRUE(parse_content_range("Content-Range: bytes 9-9/10", &first, &last, &total));
}

// Builds one part for the fixed boundary "abc", which must agree with the one given to
// split_multipart. The range is not checked against the data, so rows can make them disagree. The
// caller adds the line break before the first delimiter and the closing delimiter.
std::string part(const std::string& range, const std::string& data) {
    return "--abc\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + range +
           "\r\n\r\n" + data + "\r\n";
}

TEST(ParsersTest, MultipartBodyTable) {
    const std::string one = "\r\n" + part("10-19/100", "0123456789") + "--abc--\r\n";
    // Here the body ends right after the closing delimiter, with no line break, and is still
    // accepted.
    const std::string two = "\r\n" + part("0-2/100", "abc") + part("50-51/100", "yz") + "--abc--";
    struct row {
        std::string name;
        std::string body;
        std::vector<std::pair<std::uint64_t, std::string>> parts;  // empty: null
    };
    // Both ends of a range count, so 10-19 asks for 19 - 10 + 1 = 10 bytes. In the "data cut" row
    // only nine digits are there; the tenth byte taken is the line feed, which leaves the closing
    // delimiter without a line break before it. One bad part makes the whole result null.
    const std::vector<row> rows = {
        {"one part", one, {{10, "0123456789"}}},
        {"two parts", two, {{0, "abc"}, {50, "yz"}}},
        // Line feeds alone: with CR LF the cut would swallow the CR as data.
        {"data cut",
         "\n--abc\nContent-Type: a\nContent-Range: bytes 10-19/100\n\n012345678\n--abc--\n", {}},
        {"no closing delimiter", "\r\n" + part("10-19/100", "0123456789"), {}},
        {"delimiter on the first line", part("10-19/100", "0123456789") + "--abc--\r\n", {}},
        {"open total", "\r\n" + part("0-9/*", "0123456789") + "--abc--\r\n", {}},
        {"last before first", "\r\n" + part("9-0/100", "0123456789") + "--abc--\r\n", {}},
        // A last byte of 2^64 - 1 would make the length wrap to an empty part.
        {"length wraps", "\r\n" + part("0-18446744073709551615/10", "") + "--abc--\r\n", {}},
        {"past the end of the file", "\r\n" + part("10-19/15", "0123456789") + "--abc--\r\n", {}},
        {"headers swapped",
         "\r\n--abc\r\nContent-Range: bytes 0-0/1\r\nContent-Type: x\r\n\r\nz\r\n--abc--\r\n", {}},
    };
    for (const row& r : rows) {
        const auto parts = split_multipart(r.body.data(), r.body.size(), "abc");
        // An empty list stands for a refused body, and the loop must go on here because the checks
        // below dereference the result.
        if (r.parts.empty()) {
            EXPECT_EQ(parts, nullptr) << r.name;
            continue;
        }
        // These two are ASSERTs because the loop below dereferences the pointer and indexes by the
        // expected size.
        ASSERT_NE(parts, nullptr) << r.name;
        ASSERT_EQ(parts->size(), r.parts.size()) << r.name;
        for (std::size_t i = 0; i < r.parts.size(); ++i) {
            EXPECT_EQ((*parts)[i].offset, r.parts[i].first) << r.name;
            EXPECT_EQ(std::string((*parts)[i].data.begin(), (*parts)[i].data.end()), r.parts[i].second);
        }
    }
}

TEST(ParsersTest, HeaderValues) {
    std::string value = "untouched";
    // The name matches in another case, and the status line before it is passed over.
    EXPECT_TRUE(get_header_value({"HTTP/1.1 301", "location: /x"}, "Location", &value));
    EXPECT_EQ(value, "/x");
    // A line with the name alone, without a colon, counts as found and empties the value.
    EXPECT_TRUE(get_header_value({"Location"}, "Location", &value));
    EXPECT_EQ(value, "");
    value = "untouched";
    // The name has to match as a whole, not as a prefix, and a miss leaves the output alone.
    EXPECT_FALSE(get_header_value({"Locations: /y"}, "Location", &value));
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(get_header_value({"X-Kestrova-Version:   7.2.0"}, "X-Kestrova-Version", &value));
    EXPECT_EQ(value, "7.2.0");
    // The name is a literal: "." matches only a dot.
    EXPECT_FALSE(get_header_value({"AxB: 1"}, "A.B", nullptr));
    EXPECT_EQ(get_location({"Location: https://h/"}), "https://h/");
    EXPECT_EQ(get_location({"Content-Type: a"}), "");
}

// A header line splits as a search of the expression the response check once ran over every
// line: on chosen lines and on many made of the characters that decide.
TEST(ParsersTest, HeaderLineSplitsAsTheExpressionSearchDid) {
    // The expression serves as the reference result. The search is not anchored, so a key may
    // start inside the line: "a b: c" gives "b" and "c", and "x/y : z" gives "y" and "z". The
    // value is greedy and keeps trailing blanks, so "  Token :  abc  " gives "abc" followed by two
    // blanks, and "a:b:c" gives "a" and "b:c".
    static const boost::regex expression(R"(\s*(?<key>[a-zA-Z0-9_-]+)\s*:\s*(?<value>.*)\s*)");
    std::vector<std::string> lines = {
        "Content-Type: application/json", "HTTP/1.1 200 OK", "x-kestrova-version:7.2.0", "  Token :  abc  ",
        "a b: c", "x/y : z", "Name:", "Name:   ", ":value", "no colon here", "", "A: b\r", "A: b\r\nc",
        "A:\t b \t", std::string("A: b\0c", 6), "\xc3\xa9t\xc3\xa9: 1", "K\x01ey: v", "Location: https://h:8443/x",
        "-_-: dash", "a:b:c", "ab cd ef: g",
    };
    // With a fixed seed the generator yields the same sequence on every run, so a failing line can
    // be reproduced.
    std::mt19937 random(65);
    const std::string alphabet = "aZ9_- :\t\r\n\v\f/.;=\"\xe9";
    for (int i = 0; i < 5000; ++i) {
        std::string line;
        // The length is drawn once, from 0 to 13, so empty lines occur too.
        for (std::size_t n = random() % 14; n > 0; --n) line += alphabet[random() % alphabet.size()];
        lines.push_back(line);
    }
    for (const std::string& line : lines) {
        boost::smatch match;
        const bool expected = boost::regex_search(line, match, expression);
        std::string name = "untouched", value = "untouched";
        ASSERT_EQ(split_header_line(line, name, value), expected) << '"' << line << '"';
        // Without a match there are no groups to compare; what the call leaves in name and value
        // is not checked.
        if (!expected) continue;
        EXPECT_EQ(name, match["key"].str()) << '"' << line << '"';
        EXPECT_EQ(value, match["value"].str()) << '"' << line << '"';
    }
}

TEST(ParsersTest, SplitUrl) {
    struct row {
        std::string url;
        std::string scheme, host;
        int port;
        std::string path;
    };
    // Without a port, https yields 443 while ftp yields 0. The path comes back percent-decoded,
    // and it is empty when the URL has none.
    const row rows[] = {
        {"https://platform.example/api/x", "https", "platform.example", 443, "/api/x"},
        {"http://platform.example:8080", "http", "platform.example", 8080, ""},
        {"ftp://files.example/a%20b", "ftp", "files.example", 0, "/a b"},
    };
    for (const row& r : rows) {
        std::string scheme, host, path;
        // Starting from -1 proves that the 0 expected for ftp was really written.
        int port = -1;
        ASSERT_TRUE(split_url(r.url, scheme, host, port, path)) << r.url;
        EXPECT_EQ(scheme, r.scheme);
        EXPECT_EQ(host, r.host);
        EXPECT_EQ(port, r.port);
        EXPECT_EQ(path, r.path);
    }
    std::string scheme = "s", host = "h", path = "p";
    int port = 7;
    // The host contains a blank and the port exceeds 65535; the refusal must leave the port as it
    // was.
    EXPECT_FALSE(split_url("http://exa mple:99999/", scheme, host, port, path));
    EXPECT_EQ(port, 7);
}

class RedirectProbeTest : public api_test::EmulatorTest {};

TEST_P(RedirectProbeTest, AnswersWhetherTheServerRedirectsToHttps) {
    api_test::add_fault(*emulator, R"({"path":"/to-https","redirect":"https://secure.example/"})");
    api_test::add_fault(*emulator, R"({"path":"/to-http","redirect":"http://plain.example/"})");
    // The target is https, but the status is an explicit 302, which the probe does not report as a
    // redirect to HTTPS.
    api_test::add_fault(*emulator, R"({"path":"/found","redirect":"https://x/","status":302})");
    api_test::add_fault(*emulator, R"({"path":"/no-location","status":301,"body":""})");
    curl_client client;
    bool https = false;
    // The return value tells whether the probe got a usable answer, and the output holds that
    // answer.
    EXPECT_TRUE(client.check_https_redirect(url("/to-https"), &https));
    EXPECT_TRUE(https);
    // The flag is still true from the call before, so reading false shows that the probe wrote it.
    EXPECT_TRUE(client.check_https_redirect(url("/to-http"), &https));
    EXPECT_FALSE(https);
    https = true;
    EXPECT_TRUE(client.check_https_redirect(url("/found"), &https));
    EXPECT_FALSE(https);
    // A 301 without a Location gives no target to judge, so the probe fails instead of answering
    // false.
    EXPECT_FALSE(client.check_https_redirect(url("/no-location"), &https));
    EXPECT_FALSE(client.check_https_redirect(url("/missing"), &https));  // 404
    EXPECT_FALSE(client.check_https_redirect("http://127.0.0.1:1/", &https));  // no reply
}

// Each probe test runs once per parameter value, and scheme_name supplies the suffix of its name.
INSTANTIATE_TEST_SUITE_P(Scheme, RedirectProbeTest, ::testing::Values(false, true),
                         api_test::scheme_name);

TEST(JsonTest, BodyBuilderWritesCompactMembersInOrder) {
    json_body_builder empty;
    EXPECT_EQ(empty.to_string(), "{}");
    json_body_builder texts;
    texts.add_string("name", "a");
    texts.add_string("parent_id", "12");
    EXPECT_EQ(texts.to_string(), R"({"name":"a","parent_id":"12"})");
    json_body_builder number;
    number.add_string("name", "a");
    number.add_uint64("parent_id", 12);
    // The largest 64-bit value must appear with all its digits; a detour through double would
    // round it.
    number.add_uint64("big", std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(number.to_string(), R"({"name":"a","parent_id":12,"big":18446744073709551615})");
    json_body_builder escapes;
    escapes.add_string("t", std::string("q\"b\\c\x01\n\xc3\xa9", 9));
    // A repeated name is not replaced or refused; both members are written in the order of the
    // calls.
    escapes.add_string("t", "twice");
    EXPECT_EQ(escapes.to_string(), "{\"t\":\"q\\\"b\\\\c\\u0001\\n\xc3\xa9\",\"t\":\"twice\"}");
}

TEST(JsonTest, MemberKindTable) {
    struct row {
        std::string value;  // JSON text of member "m"; empty: absent
        int kind;
        bool accepted;
    };
    using namespace jsonparsing;
    // Integer kinds are tried on both sides of their limits, such as 2147483647 and 2147483648 for
    // kind_int32. "1.0" and "1e3" are refused although their values are whole. The "or_null" kinds
    // allow null but not a missing member. The unlisted kind 99 accepts any value, yet the member
    // must still be present.
    const row rows[] = {
        {"\"x\"", kind_text, true},          {"null", kind_text, false},
        {"null", kind_text_or_null, true},   {"", kind_text_or_null, false},
        {"true", kind_bool, true},           {"1", kind_bool, false},
        {"2147483647", kind_int32, true},    {"2147483648", kind_int32, false},
        {"2147483648", kind_uint32, true},   {"4294967296", kind_uint32, false},
        {"-1", kind_uint32, false},          {"null", kind_int32_or_null, true},
        {"null", kind_uint32_or_null, true}, {"-1", kind_uint64, false},
        {"1.0", kind_uint64, false},         {"0", kind_uint64, true},
        {"18446744073709551615", kind_uint64, true}, {"1e3", kind_uint64, false},
        {"null", kind_uint64_or_null, true}, {"[]", kind_array, true},
        {"{}", kind_object, true},           {"{}", kind_array, false},
        {"[1]", 99, true},                   {"", 99, false},
    };
    for (const row& r : rows) {
        const std::string body = r.value.empty() ? "{}" : "{\"m\":" + r.value + "}";
        const char* names[] = {"m"};
        const int kinds[] = {r.kind};
        EXPECT_EQ(parse_and_check(body, names, kinds, 1), r.accepted) << body << " kind " << r.kind;
    }
    const char* names[] = {"m"};
    const int kinds[] = {kind_text};
    EXPECT_FALSE(parse_and_check("[{\"m\":\"x\"}]", names, kinds, 1));  // an array root
    // With a count of zero no member is looked up, so even an array root passes.
    EXPECT_TRUE(parse_and_check("[]", names, kinds, 0));
    // Besides empty, HTML and truncated replies, the long run of open brackets checks that very
    // deep nesting ends in a parse error and not in an exhausted stack.
    for (const std::string& bad : std::vector<std::string>{"", "<html><body>portal</body></html>", "{\"m\":\"x\"",
                                  std::string(200000, '[')}) {
        EXPECT_TRUE(parse(bad).HasParseError());
        EXPECT_FALSE(parse_and_check(bad, names, kinds, 1));
    }
}

TEST(JsonTest, ErrorAndTokenReaders) {
    EXPECT_EQ(jsonparsing::get_error(R"({"error":"quota"})"), "quota");
    // A member of the wrong type, a root that is not an object and text that is not JSON all read
    // as an empty string, so callers cannot tell these cases apart.
    EXPECT_EQ(jsonparsing::get_error(R"({"error":3})"), "");
    EXPECT_EQ(jsonparsing::get_error(R"(["error"])"), "");
    EXPECT_EQ(jsonparsing::get_error(""), "");
    EXPECT_EQ(jsonparsing::get_token(R"({"token":"abc","x":1})"), "abc");
    EXPECT_EQ(jsonparsing::get_token("<html>"), "");
}

}  // namespace
