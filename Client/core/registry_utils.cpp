/*
 * Wraps the platform layer's registry and autostart calls in plain functions that convert the
 * strings, and picks the picture for a file type. The port and states helpers go through the
 * generic functions with a fixed key and value name. Autostart registers the program's own path
 * under the application name. Picture lookups check a list of embedded resources that is built on
 * first use and then kept.
 */
#include "core/registry_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

#include <algorithm>

#include "core/constants.h"
#include "core/program_info.h"
#include "core/text_utils.h"
#include "platform/autostart.h"
#include "platform/registry.h"

// Outside any namespace: the resource initialiser is a global function.
static QStringList list_icon_resources() {
    // Registers the embedded resources before they are listed; when they come from a static
    // library, the list could otherwise be empty.
    Q_INIT_RESOURCE(ext);
    return QDir(QStringLiteral(":ext/"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

namespace {

const std::u16string port_value = u"Port";
const std::u16string states_value = u"States";

QString to_qstring(const std::u16string& text) { return QString::fromStdU16String(text); }

const QStringList& icon_resources() {
    static const QStringList entries = list_icon_resources();
    return entries;
}

}  // namespace

bool registry_write_dword(const std::u16string& sub_key, const std::u16string& name, int value) {
    // A negative value travels as its 32-bit pattern: -1 is written as 4294967295, and
    // registry_read_dword() casts it back to -1.
    return plat::reg_set_dword(to_qstring(sub_key), to_qstring(name),
                               static_cast<quint32>(value));
}

bool registry_write_string(const std::u16string& sub_key, const std::u16string& name,
                           const std::string& utf8_value) {
    return plat::reg_set_string(to_qstring(sub_key), to_qstring(name),
                                to_qstring(utf8_to_utf16(utf8_value)));
}

bool registry_read_dword(const std::u16string& sub_key, const std::u16string& name, int* value) {
    plat::reg_value found;
    const plat::reg_status status =
        plat::reg_query(to_qstring(sub_key), to_qstring(name), 4, found);
    if (status == plat::reg_status::key_missing || status == plat::reg_status::failed) {
        return false;
    }
    quint32 number = 0;
    if (status == plat::reg_status::ok) {
        // Zero-filled, so data shorter than four bytes reads as if its high bytes were zero: 90 1F
        // becomes 0x1F90, that is 8080.
        unsigned char bytes[4] = {};
        std::copy(found.data.constBegin(), found.data.constEnd(), bytes);
        number = qFromLittleEndian<quint32>(bytes);
    }
    if (value) {
        *value = static_cast<int>(number);
    }
    return status == plat::reg_status::ok;
}

bool registry_delete_value(const std::u16string& sub_key, const std::u16string& name) {
    const plat::reg_status status = plat::reg_delete_value(to_qstring(sub_key), to_qstring(name));
    return status == plat::reg_status::ok || status == plat::reg_status::key_missing;
}

bool registry_write_port(int port) { return registry_write_dword(REGISTRY_KEY, port_value, port); }

bool registry_read_port(int* port) { return registry_read_dword(REGISTRY_KEY, port_value, port); }

bool registry_delete_port() { return registry_delete_value(REGISTRY_KEY, port_value); }

bool registry_write_states(const std::string& utf8_path) {
    return registry_write_string(REGISTRY_KEY, states_value, utf8_path);
}

bool registry_delete_states() { return registry_delete_value(REGISTRY_KEY, states_value); }

bool run_key_contains(const std::string& name) {
    return plat::autostart_contains(QString::fromStdString(name));
}

bool run_key_set(const std::string& name, const std::string& utf8_command) {
    return plat::autostart_set(QString::fromStdString(name), QString::fromStdString(utf8_command));
}

bool run_key_remove(const std::string& name) {
    return plat::autostart_remove(QString::fromStdString(name));
}

bool is_autostart_enabled() { return run_key_contains(APPLICATION_NAME); }

void set_autostart(bool enable) {
    if (enable) {
        // Needs the QCoreApplication to exist: before that, application_file_path() is empty and
        // an empty command would be passed on.
        run_key_set(APPLICATION_NAME, application_file_path());
    } else {
        run_key_remove(APPLICATION_NAME);
    }
}

QString file_type_icon(const QString& suffix) {
    QString key = suffix.toLower();
    if (key == QLatin1String("jpg")) {
        key = QStringLiteral("jpeg");
    }
    const QStringList& entries = icon_resources();
    // The comparison is case-sensitive and the key is lower case by now, so resource names must be
    // lower case to be found.
    if (!key.isEmpty() && entries.contains(key)) {
        return QStringLiteral(":ext/") + key;
    }
    return QStringLiteral(":ext/generic");
}

QString file_type_icon_full_suffix(const QString& file_name) {
    // "archive.tar.gz" is looked up as "tar.gz", not "gz", and gets the generic picture unless an
    // entry has that whole name.
    return file_type_icon(QFileInfo(file_name).completeSuffix());
}

QString folder_icon() { return QStringLiteral(":ext/folder"); }
