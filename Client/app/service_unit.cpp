#include "app/service_unit.h"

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

// The program's path as the first word of a unit's command line: quoted, with systemd's
// specifiers and C escapes neutralised ("$" is literal there: only arguments are expanded).
std::string program_word(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '%') out += "%%";
        else if (c == '\\' || c == '"') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

bool write_unit() {
    const QString path = QString::fromStdString(plat::service_unit_path());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QByteArray::fromStdString(service_unit_text(application_file_path())));
    return file.commit();
}

}  // namespace

std::string service_unit_text(const std::string& program) {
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
    if (!write_unit()) {
        problem = translations::instance()->tr("TL_GUI_SERVICE_UNIT_NOT_WRITTEN");
        return false;
    }
    QString answer;
    if (!systemctl({QStringLiteral("daemon-reload")}, &answer) ||
        !systemctl({QStringLiteral("enable"), QStringLiteral("--now"), unit_name}, &answer)) {
        QFile::remove(QString::fromStdString(plat::service_unit_path()));
        problem = translations::instance()->tr("TL_GUI_SERVICE_NO_USER_SYSTEMD");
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
