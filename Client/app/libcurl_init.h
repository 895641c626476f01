#pragma once

// The process-wide start-up and clean-up of OpenSSL and libcurl. Each library is held by a
// function-local static shared pointer (created on first use, OpenSSL first) and by every
// guard; it is cleaned up when its last holder goes.

#include <memory>
#include <mutex>
#include <vector>

namespace libcurl_init {

class simple_mutex {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class ssl_initialize {
public:
    ssl_initialize();
    ~ssl_initialize();
    ssl_initialize(const ssl_initialize&) = delete;
    ssl_initialize& operator=(const ssl_initialize&) = delete;

private:
    std::vector<std::shared_ptr<simple_mutex>> locks_;
};

class libcurl_initialize {
public:
    libcurl_initialize();
    ~libcurl_initialize();
    libcurl_initialize(const libcurl_initialize&) = delete;
    libcurl_initialize& operator=(const libcurl_initialize&) = delete;
};

class init_guard {
public:
    init_guard();

private:
    std::shared_ptr<ssl_initialize> ssl_;
    std::shared_ptr<libcurl_initialize> curl_;
};

}  // namespace libcurl_init
