/*
 * Builds a support report in a scratch folder and uploads it to the report account. An export
 * checks the account, empties the folder, gathers logs, configuration and crash dumps, packs them,
 * signs in and uploads, then removes the folder. Packing covers whatever the folder holds, so each
 * file must be in place before it. One mutex covers the whole export and also tells others whether
 * one is running. The engine reaches this code through two small adapters installed in seams.
 */
#include "app/report_export.h"

#include "api/apifunctions.h"
#include "api/proxy_resolution.h"
#include "app/report_account.h"
#include "app/report_config_copy.h"
#include "app/report_packing.h"
#include "app/report_queue.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/server_settings.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/error_report_queue.h"
#include "engine/report_export.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex export_mutex;

void log_line(const std::string& text, int level) { logger::instance()->log(text, level); }

void gui_line(int mode, const std::string& text, int level) {
    if (mode == 1) logger::instance()->log(text, level, guilogging::state);
}

// These are the endings SQLite gives to the files beside a database: write-ahead log, shared
// memory and rollback journal.
bool is_database_side_file(const QString& name) {
    return name.endsWith("-wal") || name.endsWith("-shm") || name.endsWith("-journal");
}

// Copies the files (not the sub-folders) of `folder` into `target`, printing each outcome.
void copy_files(const std::string& folder, const QString& target, const char* done_prefix,
                const char* failed_prefix) {
    const QDir dir(QString::fromStdString(folder));
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    const QString config_db = QString::fromStdString(CONFIG_DB);
    for (const QFileInfo& file : files) {
        const QString to = QDir(target).filePath(file.fileName());
        bool copied;
        // The configuration database is not copied as it stands; if the cleaned copy cannot be
        // made, the failure is printed and the report goes on without it.
        if (file.fileName() == config_db) {
            copied = copy_config_without_secrets(file.absoluteFilePath().toStdString(), to.toStdString());
        } else if (file.fileName().startsWith(config_db) && is_database_side_file(file.fileName())) {
            continue;  // pending pages of the configuration may hold its secrets
        } else if (is_database_side_file(file.fileName()) && file.size() == 0) {
            continue;  // the caches keep an emptied journal between writes: nothing to see
        } else {
            // QFile::copy does not overwrite, so a name already present in the target is printed
            // as a failure.
            copied = QFile::copy(file.absoluteFilePath(), to);
        }
        std::printf("%s%s\n", copied ? done_prefix : failed_prefix, file.absoluteFilePath().toUtf8().constData());
    }
    std::fflush(stdout);
}

std::string proxy_test_address(const report_account& account) {
    return "https://" + account.host + ":" + std::to_string(account.port) + SUPPORT_API_PATH + "/" + PROXY_DETECT;
}

// Signs in to the report platform and uploads the folder; false on any failure (logged).
bool upload(const serverconfig& config, const report_account& account, const std::string& folder,
            const std::string& reason) {
    apifunctions api(true, account.host, account.port);
    proxy_resolution::apply_to_api(config.proxy, api, proxy_test_address(account), VERSION_HEADER);
    if (api.authenticate("", account.login, account.password) != 0) {
        log_line("[LOG] erreur export : impossible de se connecter", loglevel::debug);
        return false;
    }
    const auto infos = api.get_account_infos();
    if (!infos.first) {
        log_line("[LOG] erreur export : informations de compte invalides", loglevel::debug);
        return false;
    }
    // The upload goes below the first root, and front() on an empty list would be undefined.
    if (infos.first->roots.empty()) {
        log_line("[LOG] erreur export : pas de dossiers racines", loglevel::debug);
        return false;
    }
    // For "user1" and the reason "crash" the name is "user1-", then local day, month, year and
    // time to the second, then "-crash".
    std::string report_name = config.username + "-" +
                              plat::current_local_date_time().toString("dd_MM_yyyy-HH_mm_ss").toStdString();
    if (!reason.empty()) report_name += "-" + reason;
    const std::string folder_name = config.username + "_" + config.accountid;
    return api.export_logs(folder, 1, infos.first->roots.front(), config.apiHost, folder_name, report_name);
}

class app_report_export : public report_export {
public:
    // The leading :: selects the free function; without it the method would call itself. The same
    // holds for queue_error_report() in the adapter below.
    bool export_report(int mode, const std::string& reason, const std::string& text) override {
        return ::export_report(mode, reason, text);
    }
};

class app_error_report_queue : public error_report_queue {
public:
    void queue_error_report(const std::string& kind, const std::string& text) override {
        ::queue_error_report(kind, text);
    }
    void report_done(bool sent) override { error_report_done(sent); }
};

}  // namespace

bool export_report(int mode, const std::string& reason, const std::string& text) {
    // Held to the end, upload included, so two exports in this process cannot empty and fill the
    // same folder at once.
    std::lock_guard<std::mutex> lock(export_mutex);
    translations* texts = translations::instance();
    serverconfig config;
    configurationmanager::instance()->get_config(&config);

    const auto account = read_report_account(server_settings_file());
    // Tested before the folder is touched, so a client without a report account does no copying.
    if (!account) {
        log_line("[LOG] impossible d'envoyer le rapport : aucun compte de rapport n'est configure", loglevel::error);
        gui_line(mode, texts->tr("TL_GUI_SEND_LOG_ERROR_MSG"), loglevel::error);
        return false;
    }

    const std::string folder = get_reports_folder();
    if (folder.empty()) {
        log_line("[LOG] impossible d'envoyer le rapport : dossier cible non défini", loglevel::error);
        return false;
    }
    QDir report_dir(QString::fromStdString(folder));
    // Files left by an export that did not finish would otherwise be packed and sent with this
    // one.
    report_dir.removeRecursively();
    if (!QDir().mkpath(report_dir.absolutePath())) return false;
    const QString target = report_dir.absolutePath();

    copy_files(get_app_data_folder() + "Logs", target, "copy log : ", "ERROR LOG : ");
    copy_files(get_config_folder(), target, "copy config : ", "ERROR CONFIG : ");
    gui_line(mode, texts->tr("TL_GUI_LOG_COMPRESSION_MSG"), loglevel::info);

    // Remembers only the dumps that reached the report, so one that could not be copied stays on
    // disk after the upload.
    std::vector<std::string> dumps_copied;
    for (const std::string& dump : list_dump_files()) {
        const QFileInfo info(QString::fromStdString(dump));
        if (QFile::copy(info.absoluteFilePath(), QDir(target).filePath(info.fileName())))
            dumps_copied.push_back(dump);
    }
    if (!text.empty()) {
        QFile report(QDir(target).filePath(QString::fromStdString(REPORT_FILE)));
        if (report.open(QIODevice::WriteOnly)) {
            // Set before the write, while the file is still empty, to restrict it to its owner
            // before the text arrives.
            report.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            report.write(text.data(), static_cast<qint64>(text.size()));
        }
    }

    // The last argument removes the originals, so the upload holds packed files only and the size
    // shown below is that of the packed data.
    if (!pack_report_files(folder, ARCHIVE_EXTENSION, true)) {
        log_line("[LOG] Impossible d'envoyer le rapport : erreur de compression des données", loglevel::error);
        report_dir.removeRecursively();
        return false;
    }
    gui_line(mode, texts->tr("TL_GUI_SEND_LOG_MSG", size_to_text(genericfilesystem::folder_size_utf8(folder))),
             loglevel::info);

    const bool sent = upload(config, *account, folder, reason);
    // The dumps are deleted only after a successful upload; otherwise they stay available for a
    // later report.
    if (sent) {
        gui_line(mode, texts->tr("TL_GUI_SEND_LOG_DONE"), loglevel::info);
        delete_dump_files(dumps_copied);
    } else {
        gui_line(mode, texts->tr("TL_GUI_SEND_LOG_ERROR_MSG"), loglevel::error);
    }
    // The scratch folder goes whatever the outcome, so a retry gathers the files afresh.
    report_dir.removeRecursively();
    return sent;
}

bool report_export_running() {
    // The probe takes the mutex for an instant when it is free, and its answer may be out of date
    // at once. A thread already holding export_mutex must not call this, since try_lock on a
    // std::mutex it owns is undefined.
    std::unique_lock<std::mutex> lock(export_mutex, std::try_to_lock);
    return !lock.owns_lock();
}

void install_report_services() {
    seam<report_export>::install(std::make_shared<app_report_export>());
    seam<error_report_queue>::install(std::make_shared<app_error_report_queue>());
}
