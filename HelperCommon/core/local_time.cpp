/*
 * Gives local time through each platform's reentrant call; their arguments come in opposite order.
 */
#include "local_time.h"


namespace helpers {

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

}  // namespace helpers
