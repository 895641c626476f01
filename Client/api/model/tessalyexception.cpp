/*
 * Carries an error code and message together with details that grow as the exception passes
 * through functions. The details are created on first use and guarded by a mutex of each object's
 * own, so copies never share them.
 */
#include "api/model/tessalyexception.h"

#include "core/message_keys.h"

#include <list>

tessalyexception::tessalyexception(int code, const std::string& message, const std::string& function)
    : code_(code), message_(message) {
    if (!function.empty()) {
        info_ = std::make_unique<genericcontainer<std::string>>();
        info_->set(EX_CALL_STACK, std::list<std::string>{function});
    }
}

tessalyexception::tessalyexception(const tessalyexception& other)
    : std::exception(other), code_(other.code_), message_(other.message_) {
    std::lock_guard<std::mutex> lock(other.mutex_);
    if (other.info_) info_ = std::make_unique<genericcontainer<std::string>>(*other.info_);
}

tessalyexception& tessalyexception::operator=(const tessalyexception& other) {
    if (this == &other) return *this;
    std::exception::operator=(other);
    code_ = other.code_;
    message_ = other.message_;
    // Both mutexes are taken together, so two opposite assignments cannot deadlock.
    // Self-assignment has already returned, as one mutex must not be locked twice.
    std::scoped_lock lock(mutex_, other.mutex_);
    info_ = other.info_ ? std::make_unique<genericcontainer<std::string>>(*other.info_) : nullptr;
    return *this;
}

// The caller must hold mutex_, also while it uses the returned reference.
genericcontainer<std::string>& tessalyexception::details_locked() {
    if (!info_) info_ = std::make_unique<genericcontainer<std::string>>();
    return *info_;
}

// The inner block releases the mutex before the return, because the copy constructor locks it
// again and would otherwise deadlock.
tessalyexception tessalyexception::with_call_stack(const std::string& function) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        genericcontainer<std::string>& details = details_locked();
        std::list<std::string> stack;
        if (details.contains(EX_CALL_STACK)) stack = details.get<std::list<std::string>>(EX_CALL_STACK);
        // The newest function goes last: a stack of "a" becomes "a", "b".
        stack.push_back(function);
        details.set(EX_CALL_STACK, std::move(stack));
    }
    return *this;
}

tessalyexception tessalyexception::with_info(const std::string& key, std::uint64_t value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        details_locked().set(key, value);
    }
    return *this;
}

std::unique_ptr<genericcontainer<std::string>> tessalyexception::details() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_ ? std::make_unique<genericcontainer<std::string>>(*info_) : nullptr;
}
