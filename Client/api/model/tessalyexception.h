#pragma once

// The one exception of the API client, the block transfers and the file moves: a code the
// catcher acts on, a short message, and details (the functions it passed through, the size of a
// refused upload) collected while it travels.

#include "core/genericcontainer.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

class tessalyexception : public std::exception {
public:
    tessalyexception() = default;
    // A non-empty function name starts the call stack kept under "ex_call_stack".
    tessalyexception(int code, const std::string& message, const std::string& function);
    tessalyexception(const tessalyexception& other);
    tessalyexception& operator=(const tessalyexception& other);
    ~tessalyexception() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    int code() const { return code_; }
    const std::string& message() const { return message_; }

    // Appends function to the call stack (creating the details when missing) and returns a copy.
    tessalyexception with_call_stack(const std::string& function);
    // Sets key to value in the details (creating them when missing) and returns a copy.
    tessalyexception with_info(const std::string& key, std::uint64_t value);

    // A copy of the details; null when none were ever set.
    std::unique_ptr<genericcontainer<std::string>> details() const;

private:
    genericcontainer<std::string>& details_locked();

    int code_ = 0;
    std::string message_;
    mutable std::mutex mutex_;
    std::unique_ptr<genericcontainer<std::string>> info_;
};
