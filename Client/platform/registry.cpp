/*
 * Maps each key to one INI group and each value to one tagged text in it. Setting a value checks
 * the names, prepares the folder, opens a store, writes the marker and the value, and syncs; a
 * query opens a store and decodes the text by its tag. The public reg_ functions hold store_mutex
 * for their whole run, and set_value relies on its caller holding it. registry_file takes
 * file_mutex inside that lock, so store_mutex comes first where both are held.
 */
#include "platform/registry.h"

#include "platform/private_folder.h"
#include "platform/user_config.h"

#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QtEndian>

#include <mutex>

namespace plat {
namespace {

// Marks a key that exists, so that a key whose values were all deleted still opens.
const QString key_marker = QStringLiteral("@key");
const QString dword_tag = QStringLiteral("dword:");
const QString sz_tag = QStringLiteral("sz:");

QMutex file_mutex;
QString file_override;

// One store in use at a time in the process. Qt shares the parsed file between QSettings
// objects under a lock of its own, which the thread sanitizer cannot see; this one makes the
// hand-over between threads visible, and each read-check-write below runs whole.
std::mutex store_mutex;

// '/' would split a group or value into a nested QSettings path; '@' names are the store's own.
bool valid_key(const QString& key) { return !key.isEmpty() && !key.contains(QLatin1Char('/')); }
bool valid_name(const QString& name) {
    return !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('@'));
}

// Built anew in each call, so a path changed by set_registry_file counts from the next call on.
struct store {
    QSettings settings;
    explicit store(const QString& path) : settings(path, QSettings::IniFormat) {
        // Without a codec Qt writes non-ASCII characters as escape sequences.
        settings.setIniCodec("UTF-8");
    }
};

bool prepare_folder(const QString& path) {
    return make_private_folder(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
}

// Qt lists a group only while it holds an entry, which is why set_value writes key_marker along
// with the value.
bool key_present(QSettings& settings, const QString& key) {
    return settings.childGroups().contains(key);
}

bool commit(QSettings& settings) {
    // The sync comes first because it creates or replaces the file whose permissions are narrowed
    // next.
    settings.sync();
    // Qt writes the file under the umask.
    close_to_others(QFile::encodeName(settings.fileName()).toStdString());
    return settings.status() == QSettings::NoError;
}

// valid_name refuses a caller's own "@default", so that name cannot collide with the unnamed
// value.
QString stored_name(const QString& name) {
    // The unnamed (default) value of a key.
    return name.isEmpty() ? QStringLiteral("@default") : name;
}

// Expects store_mutex to be held. A bad name or a folder that cannot be prepared gives false
// before the store is opened.
bool set_value(const QString& key, const QString& name, const QString& stored) {
    if (!valid_key(key) || !valid_name(name)) {
        return false;
    }
    const QString path = registry_file();
    if (!prepare_folder(path)) {
        return false;
    }
    store s(path);
    s.settings.beginGroup(key);
    s.settings.setValue(key_marker, true);
    s.settings.setValue(stored_name(name), stored);
    s.settings.endGroup();
    return commit(s.settings);
}

// Low byte first, two bytes per QChar and two for the end: "Hi" becomes 48 00 69 00 00 00. A
// character outside the basic plane is two QChars and takes four bytes.
QByteArray utf16_with_zero(const QString& text) {
    QByteArray data;
    data.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        data.append(static_cast<char>(unit & 0xFF));
        data.append(static_cast<char>(unit >> 8));
    }
    data.append('\0');
    data.append('\0');
    return data;
}

}  // namespace

void set_registry_file(const QString& path) {
    QMutexLocker lock(&file_mutex);
    file_override = path;
}

QString registry_file() {
    {
        QMutexLocker lock(&file_mutex);
        if (!file_override.isEmpty()) {
            return file_override;
        }
    }
    return user_config_file(QStringLiteral("registry.ini"));
}

bool reg_key_exists(const QString& key) {
    std::lock_guard<std::mutex> one_store(store_mutex);
    if (!valid_key(key)) {
        return false;
    }
    store s(registry_file());
    return key_present(s.settings, key);
}

bool reg_set_dword(const QString& key, const QString& name, quint32 value) {
    std::lock_guard<std::mutex> one_store(store_mutex);
    // Padded to 8 digits: 255 is stored as "dword:000000ff".
    return set_value(key, name, dword_tag + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')));
}

bool reg_set_string(const QString& key, const QString& name, const QString& value) {
    std::lock_guard<std::mutex> one_store(store_mutex);
    return set_value(key, name, sz_tag + value);
}

// The result is built in a local and copied to out at the very end, so every failure leaves out as
// it was.
reg_status reg_query(const QString& key, const QString& name, int max_bytes, reg_value& out) {
    std::lock_guard<std::mutex> one_store(store_mutex);
    if (!valid_key(key)) {
        return reg_status::key_missing;
    }
    if (!valid_name(name)) {
        return reg_status::value_missing;
    }
    store s(registry_file());
    if (s.settings.status() != QSettings::NoError) {
        return reg_status::failed;
    }
    if (!key_present(s.settings, key)) {
        return reg_status::key_missing;
    }
    s.settings.beginGroup(key);
    const QVariant stored = s.settings.value(stored_name(name));
    s.settings.endGroup();
    if (!stored.isValid()) {
        return reg_status::value_missing;
    }
    const QString text = stored.toString();
    reg_value value;
    if (text.startsWith(dword_tag)) {
        bool ok = false;
        // Empty text, a character that is no hex digit or a number above 32 bits clears ok and
        // ends as bad_data.
        const quint32 number = text.mid(dword_tag.size()).toUInt(&ok, 16);
        if (!ok) {
            return reg_status::bad_data;
        }
        value.type = reg_type::dword;
        value.data.resize(4);
        qToLittleEndian(number, value.data.data());
    } else if (text.startsWith(sz_tag)) {
        value.type = reg_type::sz;
        value.data = utf16_with_zero(text.mid(sz_tag.size()));
    } else {
        return reg_status::bad_data;
    }
    // The terminating zero counts: a two-letter text needs 6 bytes, so a max_bytes of 5 gives
    // more_data.
    if (value.data.size() > max_bytes) {
        return reg_status::more_data;
    }
    out = value;
    return reg_status::ok;
}

reg_status reg_delete_value(const QString& key, const QString& name) {
    std::lock_guard<std::mutex> one_store(store_mutex);
    if (!valid_key(key)) {
        return reg_status::key_missing;
    }
    if (!valid_name(name)) {
        return reg_status::value_missing;
    }
    store s(registry_file());
    if (!key_present(s.settings, key)) {
        return reg_status::key_missing;
    }
    s.settings.beginGroup(key);
    const QString stored = stored_name(name);
    // QSettings::remove does not report a missing entry, so its absence is looked up before.
    if (!s.settings.contains(stored)) {
        s.settings.endGroup();
        return reg_status::value_missing;
    }
    s.settings.remove(stored);
    s.settings.endGroup();
    return commit(s.settings) ? reg_status::ok : reg_status::failed;
}

}  // namespace plat
