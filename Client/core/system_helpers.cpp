/*
 * Gathers small system services for the rest of the program: path length checks, data protection,
 * user and locale names, the taskbar's place and the last system error. Path checks combine the
 * classic limit, which applies only while long paths are off, with the limits of the file system
 * that holds the path. Long path support, once seen by check_long_path_support(), is remembered in
 * a shared atomic flag. The other functions keep no state here and mostly convert between Qt and
 * standard types.
 */
#include "core/system_helpers.h"

#include <QByteArray>
#include <QRect>
#include <QWidget>

#include <atomic>

#include "core/logger.h"
#include "core/byte_strings.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "platform/data_protection.h"
#include "platform/path_limits.h"
#include "platform/system_info.h"

namespace {

// The classic limit of 260 units, terminating NUL included.
constexpr int classic_path_limit = 259;

// Written once at start-up, read by many threads afterwards.
std::atomic<bool> long_path_flag{false};

// Longer than the file system takes: the whole path, or one of the names it would add to what
// exists already. The length in bytes of what is over its limit, 0 when nothing is.
std::size_t over_local_limits(const std::string& path) {
    std::size_t existing = 0;
    const plat::path_limits limits = plat::path_limits_for(path, &existing);
    // A path of exactly path_bytes is already refused, whereas a name of exactly name_bytes still
    // passes the test below.
    if (path.size() >= limits.path_bytes) return path.size();
    std::size_t start = existing;
    // Walks the names from the offset the platform reported. With "/data/abc/de" and offset 6 it
    // measures "abc" as 3 bytes, then "de" as 2. A doubled slash gives a name of length 0, which
    // passes.
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end - start > limits.name_bytes) return end - start;
        start = end + 1;
    }
    return 0;
}

}  // namespace

bool check_long_path_support() {
    if (plat::long_paths_enabled()) {
        log_debug("[OSI] Le support de chemin d'acces long est active");
        long_path_flag.store(true);
        return true;
    }
    log_debug("[OSI] Le support de chemin d'acces long n'est pas actif");
    return false;
}

// Only a positive answer is remembered; while the flag is false the platform is asked each time,
// so this also works before check_long_path_support() has run.
bool long_path_support_enabled() { return long_path_flag.load() || plat::long_paths_enabled(); }

namespace {

void log_too_long(const std::string& utf8_path, std::size_t length) {
    logger::instance()->log(translations::instance()->tr("TL2_PATHTOOLONG_ERROR", utf8_path, std::to_string(length)),
                            loglevel::warn);
}

}  // namespace

bool is_path_too_long(const std::string& utf8_path) {
    const std::size_t units = static_cast<std::size_t>(utf16_length(utf8_path));
    // The classic limit counts UTF-16 units, so 259 pass and 260 do not; the file system check
    // that follows counts UTF-8 bytes, where "é" takes two instead of one.
    if (!long_path_support_enabled() && units > static_cast<std::size_t>(classic_path_limit)) {
        log_too_long(utf8_path, units);
        return true;
    }
    return exceeds_file_system_limits(utf8_path);
}

bool exceeds_file_system_limits(const std::string& utf8_path) {
    const std::size_t over = over_local_limits(utf8_path);
    if (over != 0) log_too_long(utf8_path, over);
    return over != 0;
}

bool exceeds_classic_path_limit(const std::string& utf8_path) {
    // Tests the classic limit alone and logs nothing, unlike is_path_too_long().
    return !long_path_support_enabled() && utf16_length(utf8_path) > classic_path_limit;
}

bool protect_data(const std::string& plain, std::string& base64_out) {
    QByteArray blob;
    // On failure base64_out keeps its earlier content, so callers must look at the result;
    // unprotect_data() treats plain_out the same way.
    if (!plat::protect_bytes(QByteArray::fromStdString(plain), blob)) {
        return false;
    }
    base64_out = base64_encode(blob.constData(), blob.size());
    return true;
}

bool unprotect_data(const std::string& base64, std::string& plain_out) {
    QByteArray plain;
    if (!plat::unprotect_bytes(QByteArray::fromStdString(base64_decode(base64)), plain)) {
        return false;
    }
    plain_out = plain.toStdString();
    return true;
}

bool current_user_name(std::string& out) {
    QString name;
    // An empty name counts as a failure, and `out` is then left as it was.
    if (!plat::current_user_name(name) || name.isEmpty()) {
        return false;
    }
    out.clear();
    out = name.toStdString();
    return true;
}

std::string system_locale_name() { return plat::system_locale_name().toStdString(); }

bool operator==(const taskbar_area& a, const taskbar_area& b) {
    return a.edge == b.edge && a.left == b.left && a.top == b.top && a.right == b.right &&
           a.bottom == b.bottom;
}

taskbar_area taskbar_area_for(const QWidget* widget) {
    // A null widget is accepted and passes a null screen on; when no rectangles come back, the
    // default area is returned.
    const std::optional<plat::screen_rects> rects =
        plat::screen_rects_of(widget ? widget->screen() : nullptr);
    if (!rects) {
        return taskbar_area{};
    }
    return taskbar_area_from(rects->screen, rects->available);
}

// Edge by edge in global coordinates, so that a screen not at (0,0) is read right. Each
// rectangle reaches to the available area's own edge, as Qt counts it (inclusive).
taskbar_area taskbar_area_from(const QRect& s, const QRect& a) {
    if (!s.isValid() || !a.isValid() || a == s) {
        return taskbar_area{};
    }
    // The first inset edge wins, in the order left, top, right, bottom. A 1920x1080 screen at
    // (0,0) with 1040 usable rows has bottoms 1079 and 1039, which gives the bottom edge with left
    // 0, top 1039, right 1919, bottom 1079.
    if (a.left() > s.left()) {
        return {taskbar_edge::left, s.left(), s.top(), a.left(), s.bottom()};
    }
    if (a.top() > s.top()) {
        return {taskbar_edge::top, s.left(), s.top(), s.right(), a.top()};
    }
    if (a.right() < s.right()) {
        return {taskbar_edge::right, a.right(), s.top(), s.right(), s.bottom()};
    }
    if (a.bottom() < s.bottom()) {
        return {taskbar_edge::bottom, s.left(), a.bottom(), s.right(), s.bottom()};
    }
    return taskbar_area{};
}

int windows_version() { return plat::windows_version_code(); }

bool check_range(int value, int minimum, int maximum) {
    // Zero counts as unset in each argument, so value 3 in 0..10 is refused because the minimum is
    // 0, and 0 in -5..5 is refused too.
    return value != 0 && minimum != 0 && maximum != 0 && minimum <= value && value <= maximum;
}

bool check_nonzero_less(int a, int b) { return a != 0 && b != 0 && a < b; }

void last_error_text(std::uint32_t& code, std::string& text) {
    // Call this straight after the failing operation, since other system calls in between can
    // replace the last error.
    code = plat::last_error();
    text = plat::last_error_message().toStdString();
}
