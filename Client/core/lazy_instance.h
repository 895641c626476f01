#pragma once

// A process-wide object made on its first use, whichever thread comes first: two transfer
// threads can ask for it at the same moment, and each must get the one object. Tests drop it
// between cases with reset().

#include <atomic>
#include <memory>
#include <mutex>

template <class T>
class lazy_instance {
public:
    T* get() {
        if (T* made = made_.load(std::memory_order_acquire)) return made;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!object_) {
            object_.reset(new T);
            made_.store(object_.get(), std::memory_order_release);
        }
        return object_.get();
    }
    // The object, or null when none is made.
    T* existing() const { return made_.load(std::memory_order_acquire); }
    // The object goes; the next get() makes a new one. Its destructor runs outside the lock, so
    // that it may use the instance of another holder, or this one's get().
    void reset() {
        std::unique_ptr<T> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            made_.store(nullptr, std::memory_order_release);
            gone = std::move(object_);
        }
    }

private:
    std::mutex mutex_;
    std::atomic<T*> made_{nullptr};
    std::unique_ptr<T> object_;
};
