/*
 * Answers questions about the user, host, locale and screens from POSIX calls and Qt, with
 * process-wide overrides in front of some answers. Plain values are atomics; the locale and the
 * screen rectangles share one mutex, released before Qt is asked. The last error is kept per
 * thread, so it must be read on the thread that recorded it.
 */
#include "platform/system_info.h"

#include <QGuiApplication>
#include <QLocale>
#include <QMutex>
#include <QScreen>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

std::atomic<bool> long_paths{true};
std::atomic<int> version_code{11};

QMutex knobs_mutex;
QString locale_override;
std::optional<screen_rects> injected_rects;

struct thread_error {
    std::uint32_t code = error_code::success;
    QString text;
};
thread_local thread_error last;

constexpr int netbios_name_length = 15;

}  // namespace

bool current_user_name(QString& name) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes is then the starting size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int result = 0;
    // ERANGE means the buffer is too small, so it doubles, from 16384 up to 1048576 bytes at most,
    // where the loop gives up.
    while ((result = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // An unknown user id is no error to getpwuid_r: it returns 0 with a null entry, so both are
    // tested. name stays unchanged on failure.
    if (result != 0 || found == nullptr || found->pw_name == nullptr || !*found->pw_name) {
        return false;
    }
    name = QString::fromUtf8(found->pw_name);
    return true;
}

QString computer_name() {
    char host[256] = {};
    // A cut host name may come without a terminator; the zeroed last byte, kept out of the size,
    // supplies it.
    if (::gethostname(host, sizeof host - 1) != 0) {
        return QString();
    }
    // Cut after decoding, so no UTF-8 sequence is split: "workstation-office" becomes
    // "workstation-off".
    return QString::fromUtf8(host).left(netbios_name_length);
}

bool long_paths_enabled() { return long_paths.load(); }
void set_long_paths_enabled(bool enabled) { long_paths.store(enabled); }

int windows_version_code() { return version_code.load(); }
void set_windows_version_code(int code) { version_code.store(code); }

QString system_locale_name() {
    {
        QMutexLocker lock(&knobs_mutex);
        if (!locale_override.isEmpty()) {
            return locale_override;
        }
    }
    return QLocale::system().name();
}

void set_system_locale_name(const QString& name) {
    QMutexLocker lock(&knobs_mutex);
    locale_override = name;
}

std::optional<screen_rects> screen_rects_of(const QScreen* screen) {
    {
        QMutexLocker lock(&knobs_mutex);
        if (injected_rects) {
            return injected_rects;
        }
    }
    // primaryScreen() needs a GUI application; with none, or only a QCoreApplication, the cast
    // gives null and the result is nullopt.
    if (!screen && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return std::nullopt;
    }
    return screen_rects{screen->geometry(), screen->availableGeometry()};
}

void set_screen_rects(const std::optional<screen_rects>& rects) {
    QMutexLocker lock(&knobs_mutex);
    injected_rects = rects;
}

std::uint32_t last_error() { return last.code; }
QString last_error_message() { return last.text; }

void set_last_error(std::uint32_t code, const QString& text) {
    last.code = code;
    last.text = text;
}

std::uint32_t windows_error_from_errno(int error_number) {
    switch (error_number) {
    case 0: return error_code::success;
    case EACCES:
    case EPERM:
    case EROFS: return error_code::access_denied;
    case ENOENT:
    case ENOTDIR: return error_code::path_not_found;
    case ETXTBSY:
    case EBUSY: return error_code::sharing_violation;
    case ENAMETOOLONG: return error_code::filename_too_long;
    // Values not listed, such as ENOSPC, end up here.
    default: return error_code::generic_failure;
    }
}

void set_last_error_from_errno(int error_number) {
    char buffer[256] = {};
    // The GNU variant may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    // Error 0 gets an empty text, as strerror_r has words for success too.
    set_last_error(windows_error_from_errno(error_number),
                   error_number == 0 ? QString() : QString::fromLocal8Bit(text));
}

}  // namespace plat
