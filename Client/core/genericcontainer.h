#pragma once

// A thread-safe bag of named values of any copyable type: the payload of the messages that
// cross threads, of exception details and of multi-field API results. Values are copied in and
// out under the bag's own mutex, so no reference into a bag outlives the lock.

#include <boost/any.hpp>
#include <boost/unordered_map.hpp>

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// A 64-bit whole number is held in a bag under one type per signedness, unsigned long long
// (the type the readers of messages and exception details ask for) or long long, whatever
// spelling the writer or the reader uses: std::uint64_t is unsigned long here, quint64 is
// unsigned long long, and a value written as one and read as the other would fail the exact
// type check. Other types are held as they are.
template <typename T>
using bag_held_t = std::conditional_t<
    std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) == 8,
    std::conditional_t<std::is_unsigned_v<T>, unsigned long long, long long>, T>;

static_assert(sizeof(unsigned long long) == 8 && sizeof(long long) == 8,
              "bags hold 64-bit numbers as (unsigned) long long");
static_assert(std::is_same_v<bag_held_t<std::uint64_t>, unsigned long long> &&
                  std::is_same_v<bag_held_t<unsigned long>, unsigned long long> &&
                  std::is_same_v<bag_held_t<std::int64_t>, long long> &&
                  std::is_same_v<bag_held_t<unsigned int>, unsigned int>,
              "one held type for every spelling of a 64-bit number");

template <typename K>
class genericcontainer {
public:
    genericcontainer() { values.max_load_factor(1.0f); }

    // Copies every value of the source while only the source's mutex is held.
    genericcontainer(const genericcontainer& other) {
        std::lock_guard<std::mutex> lock(other.mutex);
        values = other.values;
    }

    genericcontainer& operator=(const genericcontainer&) = delete;

    virtual ~genericcontainer() = default;

    // Stores a copy of value under name, replacing any earlier value whatever its type.
    // A character literal or string view is stored as std::string, the type every reader asks
    // for (and a view would outlive the text it points into).
    template <typename V>
    void set(K name, V value) {
        using stored = std::conditional_t<std::is_same_v<V, const char*> || std::is_same_v<V, char*> ||
                                              std::is_same_v<V, std::string_view>,
                                          std::string, bag_held_t<V>>;
        boost::any held{stored(std::move(value))};
        std::lock_guard<std::mutex> lock(mutex);
        values[std::move(name)] = std::move(held);
    }

    // Returns a copy of the value under name. Throws std::exception when the name is missing and
    // boost::bad_any_cast when the held value is not exactly of type T (a 64-bit number: of its
    // held type); the bag is unchanged.
    template <typename T>
    T get(const K& name) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = values.find(name);
        if (it == values.end()) throw std::exception();
        return static_cast<T>(boost::any_cast<bag_held_t<T>>(it->second));
    }

    // Whether an entry of that name exists, whatever its value. Never throws.
    bool contains(const K& name) const noexcept {
        try {
            std::lock_guard<std::mutex> lock(mutex);
            return values.find(name) != values.end();
        } catch (...) {
            return false;
        }
    }

private:
    mutable std::mutex mutex;
    boost::unordered_map<K, boost::any> values;
};

extern template class genericcontainer<std::string>;
