/*
 * Downloads or uploads one file by blocks from the command line and prints the result, its size
 * and hash, and the time taken. run_block_call() checks the arguments, makes the local path
 * absolute and hands over to download() or upload(). Each of these asks the platform about the
 * file first, then installs a single_file_tree as the task_trees seam, and only then starts the
 * transfer, which would otherwise lack the state that the tree describes.
 */
#include "block_calls.h"
#include "platform_calls.h"

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/task_trees.h"
#include "api/transfer_log.h"
#include "core/digests.h"
#include "core/seam.h"
#include "filesystem/genericfilesystem.h"

#include <filesystem>
#include <iostream>
#include <memory>

namespace {

// The one task number given to the transfer calls; single_file_tree ignores the number it
// receives.
constexpr int tool_task = 1;

// The tool has no synchronisation: it takes what both sides hold now as what the last one left,
// so that the file named on the command line is replaced (a download) or sent as a new version
// (an upload) rather than set aside as a conflict. Its one "task" is rooted at the local file's
// folder and at the remote folder given.
class single_file_tree : public task_trees {
public:
    single_file_tree(std::string local_path, std::int64_t remote_folder, std::string remote_md5)
        : local_path_(std::move(local_path)),
          remote_folder_(remote_folder),
          remote_md5_(std::move(remote_md5)) {}

    // Knows a single path, compared as text, and reports nothing for others. The remote side
    // answers with the hash given at construction, while the local side is hashed anew at each
    // call, so it follows the file as it is now.
    tree_path_info conflict_path_info(int, const std::string& path, bool remote) override {
        if (path != local_path_) return {};
        // An empty hash stands for a file that the remote folder does not hold.
        if (remote) return remote_md5_.empty() ? tree_path_info{} : tree_path_info{0, remote_md5_};
        return genericfilesystem::exists_utf8(path) ? tree_path_info{0, md5_of_file(path)} : tree_path_info{};
    }
    std::vector<std::string> files_like(int, const std::string&) override { return {}; }
    // Only the task's root folder has an id here; 0 is the answer for other paths, the file itself
    // included, and when folders are not accepted.
    std::int64_t id_by_path(int, const std::string& path, bool, bool accept_folders, int) override {
        return accept_folders && path == root_path(tool_task) ? remote_folder_ : 0;
    }
    std::string root_path(int) override { return genericfilesystem::parent_path_utf8(local_path_); }
    std::int64_t root_id(int, bool) override { return remote_folder_; }
    void remove_by_path(int, const std::string&) override {}

private:
    std::string local_path_;
    std::int64_t remote_folder_;
    std::string remote_md5_;
};

// Needs no existing file, as a download's target may not be there yet. In /home/camille,
// "docs/../a.pdf" becomes /home/camille/a.pdf, which gives the tree a full parent folder for its
// root.
std::string absolute(const std::string& path) { return std::filesystem::absolute(path).lexically_normal().string(); }

const char* download_meaning(int result) {
    switch (result) {
    case download_done: return "downloaded";
    case download_not_needed: return "already present";
    case download_temporary_busy: return "temporary file busy";
    case download_conflict_at_start: return "conflict";
    case download_checksum_mismatch: return "checksum mismatch";
    default: return "failed";
    }
}

int download(apifunctions& client, std::int64_t file_id, const std::string& local_path) {
    auto [file, code] = client.get_file_infos(file_id, false);
    if (!file) {
        std::cout << "result: " << code << " (file not found)\n";
        return 1;
    }
    seam<task_trees>::install(std::make_shared<single_file_tree>(local_path, file->parent_id, file->hash));
    // Started after the lookup, so the time printed covers the transfer and not the first request.
    const transfer_log::stopwatch watch;
    const int result = client.download_file_by_blocks(local_path, *file, tool_task, false, false);
    std::cout << "result: " << result << " (" << download_meaning(result) << ")\nsize: " << file->size
              << "\nmd5: " << file->hash << "\nms: " << watch.elapsed_ms() << "\n";
    // A file that is already present counts as success, so repeating the command still exits with
    // 0.
    return result == download_done || result == download_not_needed ? 0 : 1;
}

int upload(apifunctions& client, const std::string& local_path, std::int64_t folder_id) {
    // Looks for a file of the same name in the target folder. If there is one, its hash goes into
    // the tree as the known remote state; otherwise the tree gets an empty hash.
    const auto [remote, code] = client.get_file_by_path(folder_id, genericfilesystem::file_name_utf8(local_path));
    seam<task_trees>::install(
        std::make_shared<single_file_tree>(local_path, folder_id, remote && code == API_OK ? remote->hash : ""));
    const transfer_log::stopwatch watch;
    const std::unique_ptr<FileInfo> file = client.upload_file_by_blocks(local_path, folder_id, tool_task, false);
    if (!file) {
        std::cout << "result: failed\nms: " << watch.elapsed_ms() << "\n";
        return 1;
    }
    std::cout << "result: uploaded\nfile " << file->id << " \"" << file->name << "\" size=" << file->size
              << " hash=" << file->hash << "\nms: " << watch.elapsed_ms() << "\n";
    return 0;
}

}  // namespace

const char* block_calls_usage() { return "      download FILE LOCAL_PATH | upload LOCAL_PATH FOLDER\n"; }

// Bad arguments give -1 before any request is made. An exception thrown by the client during the
// transfer becomes a printed refusal and status 1.
int run_block_call(apifunctions& client, const std::string& call, const std::vector<std::string>& arguments) {
    try {
        if (call == "download") {
            const auto id = number_argument(arguments, 0);
            if (!id || arguments.size() != 2) return -1;
            return download(client, *id, absolute(arguments[1]));
        }
        if (call == "upload") {
            // The number comes second here and first for a download, following the order in the
            // usage text.
            const auto folder = number_argument(arguments, 1);
            if (!folder || arguments.size() != 2) return -1;
            return upload(client, absolute(arguments[0]), *folder);
        }
    } catch (const tessalyexception& e) {
        std::cout << "result: refused (code " << e.code() << ") " << e.message() << "\n";
        return 1;
    }
    return -1;
}
