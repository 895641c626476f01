#include "platform/clock.h"

#include <mutex>

namespace plat {
namespace {
std::mutex knobs_mutex;
QDateTime fake_now;
}  // namespace

QDateTime current_local_date_time() {
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        if (fake_now.isValid()) return fake_now;
    }
    return QDateTime::currentDateTime();
}

void set_fake_now(const QDateTime& now) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    fake_now = now;
}

}  // namespace plat
