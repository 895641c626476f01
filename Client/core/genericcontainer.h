#pragma once

// A thread-safe bag of named values of any copyable type: the payload of the messages that
// cross threads, of exception details and of multi-field API results. Values are copied in and
// out under the bag's own mutex, so no reference into a bag outlives the lock.

#include <boost/any.hpp>
#include <boost/unordered_map.hpp>

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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
                                          std::string, V>;
        boost::any held{stored(std::move(value))};
        std::lock_guard<std::mutex> lock(mutex);
        values[std::move(name)] = std::move(held);
    }

    // Returns a copy of the value under name. Throws std::exception when the name is missing and
    // boost::bad_any_cast when the held value is not exactly of type T; the bag is unchanged.
    template <typename T>
    T get(const K& name) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = values.find(name);
        if (it == values.end()) throw std::exception();
        return boost::any_cast<T>(it->second);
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
