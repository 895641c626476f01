#include "app/service_unit.h"

#include "core/helper_trust.h"
#include "core/logger.h"
#include "core/program_info.h"
#include "core/translations.h"
#include "platform/service_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <mutex>
#include <optional>

namespace {

constexpr int systemctl_wait_ms = 30'000;
const QString unit_name = QStringLiteral("kestrova-derav.service");

std::mutex knob_mutex;
std::string systemctl_override;

QString systemctl_program() {
    {
        std::lock_guard<std::mutex> lock(knob_mutex);
        if (!systemctl_override.empty()) return QString::fromStdString(systemctl_override);
    }
    return QStandardPaths::findExecutable(QStringLiteral("systemctl"));
}

// "systemctl --user" with the arguments; false when it is missing, fails or hangs.
bool systemctl(const QStringList& arguments, QString* output = nullptr) {
    const QString program = systemctl_program();
    if (program.isEmpty()) {
        if (output) *output = QStringLiteral("systemctl introuvable");
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, QStringList{QStringLiteral("--user")} + arguments);
    const bool ended = process.waitForFinished(systemctl_wait_ms);
    if (!ended) process.kill();
    const QString text = QString::fromUtf8(process.readAll()).trimmed();
    if (output) *output = text;
    logger::instance()->log("[SRV] systemctl --user " + arguments.join(' ').toStdString() + " : " +
                                (ended ? std::to_string(process.exitCode()) : std::string("delai depasse")) +
                                (text.isEmpty() ? std::string() : " " + text.toStdString()),
                            loglevel::debug);
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// systemd refuses an executable whose name holds quotes, backslashes or control characters
// ("Executable name contains special characters"), and a raw line end would start a line of its
// own in the unit.
bool unit_can_name(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '\'') return false;
    }
    return true;
}

// The program's path as the first word of a unit's command line: quoted, with systemd's
// specifiers neutralised ("$" is literal there: only arguments are expanded).
std::string program_word(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '%') out += "%%";
        else out += c;
    }
    return out + "\"";
}

bool write_unit(const std::string& text) {
    const QString path = QString::fromStdString(plat::service_unit_path());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QByteArray::fromStdString(text));
    return file.commit();
}

}  // namespace

std::optional<std::string> service_unit_text(const std::string& program) {
    if (!unit_can_name(program)) return std::nullopt;
    return "[Unit]\n"
           "Description=Kestrova Derav\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           // The desktop instance that activated the service holds the lock until it has quit.
           "ExecStartPre=flock -w 60 %t/Global_KestrovaRozur%u.lock true\n"
           "ExecStart=" + program_word(program) + " service\n"
           "Restart=on-failure\n"
           "RestartSec=5\n"
           "TimeoutStopSec=20\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

bool activate_service_mode(std::string& problem) {
    problem.clear();
    const std::string program = application_file_path();
    const std::optional<std::string> text = service_unit_text(program);
    if (!text) {
        logger::instance()->log("[SRV] Chemin du programme impossible a ecrire dans une unite : " + program,
                                loglevel::error);
        problem = translations::instance()->tr("TL_GUI_SERVICE_PATH_UNSUPPORTED");
        return false;
    }
    // The unit starts the program again and again; one that others can replace would run as us.
    if (!helper_may_start(program)) {
        problem = translations::instance()->tr("TL_GUI_SERVICE_FOLDER_UNSAFE", program);
        return false;
    }
    // A unit there before is put back as it was on failure: the message says nothing changed.
    const QString unit_path = QString::fromStdString(plat::service_unit_path());
    std::optional<QByteArray> earlier;
    if (QFile previous(unit_path); previous.open(QIODevice::ReadOnly)) earlier = previous.readAll();
    if (!write_unit(*text)) {
        problem = translations::instance()->tr("TL_GUI_SERVICE_UNIT_NOT_WRITTEN");
        return false;
    }
    QString answer;
    const bool reloaded = systemctl({QStringLiteral("daemon-reload")}, &answer);
    if (!reloaded || !systemctl({QStringLiteral("enable"), QStringLiteral("--now"), unit_name}, &answer)) {
        if (earlier)
            write_unit(earlier->toStdString());
        else
            QFile::remove(unit_path);
        if (reloaded) systemctl({QStringLiteral("daemon-reload")});
        // A systemd that reloaded answers; only the unit itself was refused then.
        problem = translations::instance()->tr(reloaded ? "TL_GUI_SERVICE_UNIT_REFUSED" : "TL_GUI_SERVICE_NO_USER_SYSTEMD");
        return false;
    }
    return true;
}

bool deactivate_service_mode() {
    const QString path = QString::fromStdString(plat::service_unit_path());
    systemctl({QStringLiteral("disable"), QStringLiteral("--now"), unit_name});
    const bool removed = !QFileInfo::exists(path) || QFile::remove(path);
    systemctl({QStringLiteral("daemon-reload")});
    return removed;
}

void set_systemctl_program(const std::string& program) {
    std::lock_guard<std::mutex> lock(knob_mutex);
    systemctl_override = program;
}
