#pragma once

// Tells the thread sanitizer about an ordering it cannot see: a QThread's end and the wait for it
// meet inside libQt5Core, which is not built with the sanitizer, so what the thread did looks
// unordered with what the waiting thread does next. Without the sanitizer these are empty.

#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace thread_handoff {

// Everything the calling thread did so far is ordered before a later acquire() of the object.
inline void release(const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// Called once QThread::wait() returned for the thread that released the object.
inline void acquire(const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// Waits for a thread whose run() releases the thread object (on_exit(this)), so that the caller
// sees what run() did.
inline void wait_for(QThread& thread) {
    thread.wait();
    acquire(&thread);
}

// Releases the thread as it finishes, after what Qt did for the slots connected before this
// (a queued call is posted from the finishing thread and freed by its receiver).
inline void release_when_finished(QThread* thread) {
    QObject::connect(
        thread, &QThread::finished, thread, [thread] { release(thread); }, Qt::DirectConnection);
}

// Releases the object when a thread's run() ends, whichever way it returns.
class on_exit {
public:
    explicit on_exit(const void* object) : object_(object) {}
    ~on_exit() { release(object_); }
    on_exit(const on_exit&) = delete;
    on_exit& operator=(const on_exit&) = delete;

private:
    const void* object_;
};

}  // namespace thread_handoff
