/*
 * Pins down the rules of a container that maps names to values of any type. A value is read back
 * only under the type it was stored with, except that the 64-bit spellings of one signedness count
 * as the same type and text literals and views become std::string. A wrong type and a missing name
 * fail with different exceptions, and neither changes the content. Copies, including bags kept
 * inside a bag, are independent, and one bag can be filled on one thread while another reads and
 * copies it.
 */
#include "core/genericcontainer.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using bag = genericcontainer<std::string>;

enum class colour { red = 1, green = 2 };

// A bag holding one value of every kind the system stores.
bag filled_bag() {
    bag b;
    b.set("text", std::string("élan"));
    b.set("flag", true);
    b.set("int", -7);
    b.set("uint", 7u);
    b.set("ull", 1ull << 40);
    b.set("list", std::vector<std::string>{"a", "b"});
    b.set("time", boost::posix_time::ptime(boost::gregorian::date(2024, 5, 1),
                                           boost::posix_time::hours(10)));
    b.set("enum", colour::green);
    return b;
}

TEST(GenericContainer, ReadsBackEveryStoredKindWithItsExactType) {
    bag b = filled_bag();
    EXPECT_EQ(b.get<std::string>("text"), "élan");
    EXPECT_TRUE(b.get<bool>("flag"));
    EXPECT_EQ(b.get<int>("int"), -7);
    EXPECT_EQ(b.get<unsigned int>("uint"), 7u);
    EXPECT_EQ(b.get<unsigned long long>("ull"), 1ull << 40);
    EXPECT_EQ(b.get<std::vector<std::string>>("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(b.get<boost::posix_time::ptime>("time").date(), boost::gregorian::date(2024, 5, 1));
    EXPECT_EQ(b.get<colour>("enum"), colour::green);
}

TEST(GenericContainer, ASixtyFourBitNumberReadsBackUnderEverySpellingOfItsType) {
    // std::uint64_t is unsigned long here and quint64 unsigned long long: a writer and a reader
    // that spell the type differently must still meet.
    bag b;
    // The values under "std" and "signed" do not fit in 32 bits, so a narrowing on the way in or
    // out would show.
    b.set("std", std::uint64_t{1} << 40);
    b.set("ull", 5ull);
    b.set("ul", 6ul);
    b.set("signed", std::int64_t{-5000000000LL});
    b.set("ll", -7ll);
    for (const char* name : {"std", "ull", "ul"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(b.get<unsigned long long>(name), b.get<std::uint64_t>(name));
        EXPECT_EQ(b.get<unsigned long>(name), b.get<std::uint64_t>(name));
        // Only the spelling is forgiven, not the sign: an unsigned value is refused as signed even
        // where the number would fit.
        EXPECT_THROW(b.get<long long>(name), boost::bad_any_cast);
        EXPECT_THROW(b.get<std::int64_t>(name), boost::bad_any_cast);
    }
    EXPECT_EQ(b.get<unsigned long long>("std"), 1ull << 40);
    EXPECT_EQ(b.get<long long>("signed"), -5000000000LL);
    EXPECT_EQ(b.get<std::int64_t>("ll"), -7);
    EXPECT_THROW(b.get<unsigned long long>("signed"), boost::bad_any_cast);
    // Checked at compile time: both spellings map to one held type, while int stays int and is not
    // widened, which keeps reading it as another type an error.
    static_assert(std::is_same_v<bag_held_t<std::uint64_t>, bag_held_t<unsigned long long>>);
    static_assert(std::is_same_v<bag_held_t<long>, bag_held_t<long long>>);
    static_assert(std::is_same_v<bag_held_t<int>, int>);
}

TEST(GenericContainer, TextLiteralsAndViewsAreStoredAsStdString) {
    bag b;
    b.set("literal", "value");
    EXPECT_EQ(b.get<std::string>("literal"), "value");
    // What is held is a string, so asking for the pointer type that was passed in fails.
    EXPECT_THROW(b.get<const char*>("literal"), boost::bad_any_cast);

    std::string source = "viewed";
    b.set("view", std::string_view(source));
    // Overwrites the viewed text with longer content. Had the bag kept the view instead of a copy,
    // the next read would see changed or released memory.
    source.assign(100, 'x');
    EXPECT_EQ(b.get<std::string>("view"), "viewed");
}

// The read drops its value, because only the exception matters; the name labels the case in a
// failure.
struct wrong_read {
    const char* name;
    std::function<void(const bag&)> read;
};

TEST(GenericContainer, WrongTypeOrMissingNameIsRefusedAndLeavesTheBagUnchanged) {
    const std::vector<wrong_read> wrong_type = {
        {"int as unsigned", [](const bag& b) { b.get<unsigned int>("int"); }},
        {"unsigned as int", [](const bag& b) { b.get<int>("uint"); }},
        {"enum as int", [](const bag& b) { b.get<int>("enum"); }},
        {"bool as int", [](const bag& b) { b.get<int>("flag"); }},
        {"ull as long long", [](const bag& b) { b.get<long long>("ull"); }},
        {"ull as unsigned int", [](const bag& b) { b.get<unsigned int>("ull"); }},
        {"text as list", [](const bag& b) { b.get<std::vector<std::string>>("text"); }},
    };
    for (const auto& c : wrong_type) {
        SCOPED_TRACE(c.name);
        // A new bag for each case, so that damage done by one refused read cannot show up in
        // another.
        bag b = filled_bag();
        EXPECT_THROW(c.read(b), boost::bad_any_cast);
        // Still there, with the type it was stored with.
        EXPECT_EQ(b.get<int>("int"), -7);
        EXPECT_EQ(b.get<unsigned int>("uint"), 7u);
        EXPECT_EQ(b.get<colour>("enum"), colour::green);
        EXPECT_TRUE(b.get<bool>("flag"));
        EXPECT_EQ(b.get<unsigned long long>("ull"), 1ull << 40);
        EXPECT_EQ(b.get<std::string>("text"), "élan");
    }

    bag b = filled_bag();
    // EXPECT_THROW could not tell that the exception is not a bad_any_cast. That type derives from
    // std::exception, so its handler has to come first, or the general one would swallow it.
    try {
        b.get<int>("missing");
        ADD_FAILURE() << "a missing name was read";
    } catch (const boost::bad_any_cast&) {
        ADD_FAILURE() << "a missing name must not look like a type mismatch";
    } catch (const std::exception&) {
    }
    // The failed lookup must not leave an empty entry behind, as operator[] of a std::map would.
    EXPECT_FALSE(b.contains("missing"));
    EXPECT_EQ(b.get<int>("int"), -7);
}

TEST(GenericContainer, SettingANameAgainKeepsOnlyTheLastValueAndType) {
    bag b;
    b.set("k", 5);
    // The type is replaced together with the value, so the old type is refused from here on.
    b.set("k", std::string("five"));
    EXPECT_EQ(b.get<std::string>("k"), "five");
    EXPECT_THROW(b.get<int>("k"), boost::bad_any_cast);
    b.set("k", false);
    EXPECT_FALSE(b.get<bool>("k"));
    EXPECT_THROW(b.get<std::string>("k"), boost::bad_any_cast);
}

TEST(GenericContainer, ContainsAnswersForAnyValueType) {
    bag b;
    EXPECT_FALSE(b.contains("k"));
    // An empty list is still a stored value; presence depends on the name alone, and the name is
    // case-sensitive.
    b.set("k", std::vector<bag>{});
    EXPECT_TRUE(b.contains("k"));
    EXPECT_FALSE(b.contains("K"));
    EXPECT_FALSE(b.contains(""));
}

TEST(GenericContainer, CopiesAreIndependentBothWays) {
    bag original;
    original.set("shared", 1);
    original.set("list", std::vector<std::string>{"x"});

    bag copy(original);
    // Each side overwrites one shared name and adds one of its own after the copy, so a leak in
    // either direction would show.
    original.set("shared", 2);
    original.set("only_original", true);
    copy.set("list", std::vector<std::string>{"y", "z"});
    copy.set("only_copy", true);

    EXPECT_EQ(original.get<int>("shared"), 2);
    EXPECT_EQ(copy.get<int>("shared"), 1);
    EXPECT_EQ(original.get<std::vector<std::string>>("list"), std::vector<std::string>{"x"});
    EXPECT_EQ(copy.get<std::vector<std::string>>("list"), (std::vector<std::string>{"y", "z"}));
    EXPECT_FALSE(copy.contains("only_original"));
    EXPECT_FALSE(original.contains("only_copy"));
}

TEST(GenericContainer, ListOfBagsHoldsIndependentCopies) {
    bag inner;
    inner.set("n", 1);
    bag outer;
    outer.set("items", std::vector<bag>{inner, inner});
    // The list took its copies before this change, so neither element may become 99.
    inner.set("n", 99);

    auto items = outer.get<std::vector<bag>>("items");
    ASSERT_EQ(items.size(), 2u);
    // get hands out a copy of the list. Setting 42 in it changes neither the bag inside outer nor
    // the second element, and both still read 1.
    items[0].set("n", 42);
    EXPECT_EQ(outer.get<std::vector<bag>>("items")[0].get<int>("n"), 1);
    EXPECT_EQ(items[1].get<int>("n"), 1);
}

TEST(GenericContainer, FilledOnOneThreadReadAndCopiedOnOthers) {
    bag b;
    constexpr int count = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};

    std::thread writer([&] {
        for (int i = 0; i < count; ++i) {
            // The order matters: the numbered name is stored before "last" points to it, so a
            // reader that sees last = k may count on n0 to nk being there.
            b.set("n" + std::to_string(i), i);
            b.set("last", i);
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            // Until the first "last" is stored, get would throw, and an exception leaving a thread
            // function ends the whole program.
            if (!b.contains("last")) continue;
            const int last = b.get<int>("last");
            if (b.get<int>("n" + std::to_string(last)) != last) ++bad_reads;
            // The copy is made while the writer goes on and must still show one moment: if its
            // "last" is 500, all of n0 to n500 have to be in it.
            bag snapshot(b);
            const int seen = snapshot.get<int>("last");
            for (int i = 0; i <= seen; ++i)
                if (!snapshot.contains("n" + std::to_string(i))) ++bad_reads;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(bad_reads, 0);
    // With both threads joined, every value must have survived; ASSERT stops at the first loss
    // instead of reporting up to 2000.
    for (int i = 0; i < count; ++i) ASSERT_EQ(b.get<int>("n" + std::to_string(i)), i);
}

}  // namespace
