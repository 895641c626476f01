/*
 * Moves whole files through the platform's calls, with the MD5 as the measure of success. Both
 * uploads follow the same path: hash the local file, create the remote entry under that hash, send
 * the content if the entry's hash differs or the caller forces it, then compare the hash the
 * platform answers. The export does this for a list of files below three nested remote folders,
 * while the single upload also holds a busy mark on its path.
 */
#include "api/whole_files.h"

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/transfer_scopes.h"
#include "core/digests.h"
#include "core/logger.h"
#include "core/translations.h"
#include "filesystem/genericfilesystem.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Answers false so that a caller can log and give up in one statement.
bool fail(const std::string& line) {
    log_debug_string("[LOG] erreur export : " + line);
    return false;
}

// The regular files to export; false (after its line) when the folder cannot be walked or an
// entry cannot be examined.
bool export_list(const std::string& report_path, int mode, std::vector<std::string>& files) {
    if (mode != 1) {
        files.push_back(report_path);
        return true;
    }
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(std::filesystem::u8path(report_path), error);
    if (error) return fail("impossible de lister le contenu de '" + report_path + "'");
    // The error_code form of increment reports a failure through `error` instead of throwing.
    for (const std::filesystem::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) return fail("impossible de lister le contenu de '" + report_path + "'");
        const std::string entry = walk->path().u8string();
        std::uint8_t failed = 0;
        const bool regular = genericfilesystem::is_regular_file_utf8(entry, &failed);
        // An entry that cannot be examined stops the export rather than being left out silently.
        if (failed) return fail("impossible de verifier si '" + entry + "' est un fichier");
        if (regular) files.push_back(entry);
    }
    // A failed increment turns the iterator into the end one, so the loop stops without reaching
    // its own check; this one keeps a partial list from passing as complete.
    if (error) return fail("impossible de lister le contenu de '" + report_path + "'");
    return true;
}

}  // namespace

bool whole_file_calls::export_logs(const std::string& report_path, int mode,
                                   std::int64_t report_folder_id, const std::string& platform_name,
                                   const std::string& user_name, const std::string& folder_name) {
    // A virtual folder cannot take the export: its id is set to 0, which the check below refuses.
    if (is_special_folder_id(report_folder_id)) {
        log_debug_string("[LOG] erreur export : le dossier id=" + std::to_string(report_folder_id) +
                         " est un dossier virtuel");
        report_folder_id = 0;
    }
    if (report_path.empty()) return fail("le dossier de rapport n'est pas defini");
    if (report_folder_id == 0) return fail("ID dossier invalide");
    if (platform_name.empty()) return fail("la plateforme n'est pas defini");
    if (user_name.empty()) return fail("le nom d'utilisateur n'est pas defini");
    if (folder_name.empty()) return fail("le nom du dossier n'est pas defini");

    // Each level is made inside the one before, by the id just answered, so the order platform,
    // user, folder is fixed.
    auto platform = api().create_folder(platform_name, report_folder_id, true, nullptr, false);
    if (!platform.first)
        return fail("impossible de recupere ou cree le dossier distant '" + platform_name +
                    "', cause=" + std::to_string(platform.second));
    auto user = api().create_folder(user_name, platform.first->id, true, nullptr, false);
    if (!user.first)
        return fail("impossible de recupere ou cree le dossier distant '" + platform_name + "/" +
                    user_name + "', cause=" + std::to_string(user.second));
    auto target = api().create_folder(folder_name, user.first->id, true, nullptr, false);
    if (!target.first)
        return fail("impossible de recuperer ou cree le dossier distant '" + platform_name + "/" +
                    user_name + "/" + folder_name + "', cause=" + std::to_string(target.second));
    const std::int64_t target_id = target.first->id;

    std::vector<std::string> files;
    if (!export_list(report_path, mode, files)) return false;
    for (const std::string& file : files) {
        // Hashed before the remote entry is made, because the creation call takes the hash. An
        // empty result means the file could not be hashed.
        const std::string md5 = md5_of_file(file);
        if (md5.empty()) return fail("echec calcul md5 '" + file + "'");
        const auto created =
            api().create_empty_file(genericfilesystem::file_name_utf8(file), target_id, md5);
        if (!created.first) return fail("impossible de creer le fichier distant '" + file + "'");
        // The entry already carries this content, so there is nothing to send.
        if (created.first->hash == md5) continue;
        const auto uploaded = api().upload_file_content(file, created.first->id);
        if (!uploaded) {
            // Without the deletion, an entry whose content never arrived would stay on the
            // platform.
            api().delete_file(created.first->id, nullptr);
            return fail("impossible de modifier le fichier distant '" + file + "'");
        }
        // The request succeeded but the platform holds other bytes than those hashed, for instance
        // because the file changed in between; the entry is removed too.
        if (uploaded->hash != md5) {
            api().delete_file(created.first->id, nullptr);
            return fail("md5 local et distant diff\xc3\xa9rents pour '" + file + "'");
        }
    }
    return true;
}

std::unique_ptr<FileInfo> whole_file_calls::upload_whole_file(const std::string& local_path,
                                                              std::int64_t parent_id, bool force) {
    // Held until the function returns, so it covers the hashing as well as the transfer.
    const scoped_busy_mark mark(local_path, 0);
    if (!mark.taken() && !force) return nullptr;
    const std::string md5 = md5_of_file(local_path);
    if (md5.empty()) {
        logger::instance()->log(translations::instance()->tr("TL2_OPENFORMD5_ERROR", local_path),
                                loglevel::fatal);
        return nullptr;
    }
    auto created = api().create_empty_file(genericfilesystem::file_name_utf8(local_path),
                                           platform_folder_id(parent_id), md5);
    if (!created.first) return nullptr;
    // The content is already there: the entry from the creation call is the answer, and its
    // ownership passes to the caller.
    if (created.first->hash == md5 && !force) return std::move(created.first);
    auto uploaded = api().upload_file_content(local_path, created.first->id);
    // A transfer that ended with another hash counts as a failure, and the caller gets null.
    if (uploaded && uploaded->hash != md5) uploaded.reset();
    return uploaded;
}

bool whole_file_calls::download_version(std::int64_t version_id, const std::string& local_path) {
    return api().download_to_file("/api/file/" + std::to_string(version_id) + "/download", local_path);
}
