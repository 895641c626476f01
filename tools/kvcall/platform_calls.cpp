/*
 * Turns the words of a command into one operation on the client, prints the reply as plain text on
 * standard output and reduces it to an exit status. run_platform_call picks the command by name,
 * and number_argument converts the ids before the client is asked for anything, so a missing or
 * malformed required id gives -1 with nothing sent. The larger commands have their own functions,
 * which share the file and folder printers; the shorter ones are handled in place. Nothing is kept
 * between calls.
 */
#include "platform_calls.h"

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"

#include <iostream>
#include <optional>
#include <string>

namespace {

// Writes exactly one line, with the lock owner added only when the file carries a lock. Used for
// the tree of "list" and, without indent, for "stat".
void print_file(const FileInfo& file, const std::string& indent) {
    std::cout << indent << "file " << file.id << " \"" << file.name << "\" size=" << file.size
              << " hash=" << file.hash;
    if (file.lock) std::cout << " locked-by=\"" << file.lock->owner << "\"";
    std::cout << "\n";
}

// Recurses through the tree, files before subfolders, adding two spaces per level: a file directly
// in the root folder is indented by two, a file in a child folder by four.
void print_folder(const FolderInfo& folder, const std::string& indent) {
    std::cout << indent << "folder " << folder.id << " \"" << folder.name << "\"\n";
    for (const FileInfo* file : folder.files) print_file(*file, indent + "  ");
    for (const FolderInfo* child : folder.folders) print_folder(*child, indent + "  ");
}

int list(apifunctions& client, const std::vector<std::string>& arguments) {
    const auto id = number_argument(arguments, 0);
    if (!id) return -1;
    // Only the ID is required. A depth or kind that is missing or not a number becomes 0, so "list
    // 12 2" asks for folder 12 with depth 2 and kind 0.
    const int depth = static_cast<int>(number_argument(arguments, 1).value_or(0));
    const int kind = static_cast<int>(number_argument(arguments, 2).value_or(0));
    const folder_tree_result result = client.get_folder_tree(*id, depth, kind);
    std::cout << "result: " << result.code << "\n";
    for (const missing_branch& branch : result.missing)
        std::cout << "missing: folder " << branch.folder_id << " code " << branch.code << "\n";
    // The tree is printed whenever there is one, next to the branches reported missing above. The
    // exit status looks at the code only, so missing branches alone do not make it 1.
    if (result.tree) print_folder(*result.tree, "");
    return result.code == API_OK ? 0 : 1;
}

int stat(apifunctions& client, std::int64_t id) {
    auto [file, code] = client.get_file_infos(id, false);
    std::cout << "result: " << code << "\n";
    // Success is decided by the presence of the file; the code is only printed.
    if (!file) return 1;
    print_file(*file, "");
    std::cout << "parent: " << file->parent_id << "\nguid: " << file->guid.toStdString()
              << "\nmodification: " << file->modification.to_string() << "\n";
    return 0;
}

int versions(apifunctions& client, std::int64_t id) {
    auto [code, list] = client.get_file_versions(id);
    std::cout << "result: " << code << "\n";
    // Tests whether a list was returned, not whether it has entries: an empty list prints just the
    // result line and exits with 0.
    if (!list) return 1;
    for (auto& version : *list)
        std::cout << "version " << version->id << " size=" << version->size << " hash=" << version->hash
                  << " modification=" << version->modification.to_string() << "\n";
    return 0;
}

int events(apifunctions& client, const std::vector<std::string>& arguments) {
    const auto from = number_argument(arguments, 0);
    if (!from) return -1;
    // Only the exact word "blocking" selects this mode; any other second word is ignored.
    const bool blocking = arguments.size() > 1 && arguments[1] == "blocking";
    std::int64_t last = 0;
    int status = 0;
    std::string error;
    // last, status and error are filled in by the call, so they are printed after it. In the
    // non-blocking mode the latest event is fetched first, because it is an argument of this call;
    // the blocking mode passes 0 instead and skips that step.
    const auto list = client.get_events_since(*from, blocking, last, status, error,
                                              blocking ? 0 : client.get_latest_event());
    std::cout << "status: " << status << "\nresume: " << last << "\n";
    if (!error.empty()) std::cout << "error: " << error << "\n";
    for (const auto& event : list)
        std::cout << "event " << event->eventId << " type=" << event->type << " target="
                  << event->targetId << " parent=" << event->parentId << " author=\""
                  << event->author << "\"\n";
    // Both 200 and 202 count as success, whether or not any event was listed.
    return status == 200 || status == 202 ? 0 : 1;
}

}  // namespace

std::optional<std::int64_t> number_argument(const std::vector<std::string>& arguments, std::size_t at) {
    if (at >= arguments.size()) return std::nullopt;
    try {
        std::size_t used = 0;
        // stoll stops at the first character that does not fit and reports how many it used. "12"
        // uses 2 of 2 and is accepted; "12abc" uses 2 of 5 and is refused by the next check.
        // Negative numbers pass.
        const long long value = std::stoll(arguments[at], &used);
        if (used != arguments[at].size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const char* platform_calls_usage() {
    return "      list ID [DEPTH [KIND]] | stat FILE | versions FILE | mkdir PARENT NAME |\n"
           "      rm file|folder ID | mv FOLDER PARENT | lock FILE | unlock FILE |\n"
           "      quota [FOLDER] | events FROM [blocking]\n";
}

// A result of -1 tells the caller to try its other commands, so it must not be returned once the
// client has been called.
int run_platform_call(apifunctions& client, const std::string& call,
                      const std::vector<std::string>& arguments) {
    if (call == "list") return list(client, arguments);
    if (call == "events") return events(client, arguments);
    if (call == "quota") {
        // The folder is optional: a missing or malformed number becomes 0 rather than -1, unlike
        // the ids of the other commands.
        const auto [code, quota] = client.get_quotas(number_argument(arguments, 0).value_or(0));
        std::cout << "result: " << code << "\n";
        if (!quota) return 1;
        // Keeps an absent limit apart from a limit of 0, which prints as "0".
        const auto limit = [](const std::optional<std::uint64_t>& value) {
            return value ? std::to_string(*value) : std::string("none");
        };
        std::cout << "platform: " << quota->platform_used << " of " << limit(quota->platform_quota)
                  << "\nuser: " << quota->user_used << " of " << limit(quota->user_quota)
                  << "\nfolder: " << quota->folder_used << " of " << limit(quota->folder_quota) << "\n";
        return 0;
    }
    if (call == "mkdir") {
        const auto parent = number_argument(arguments, 0);
        if (!parent || arguments.size() < 2) return -1;
        bool existed = false;
        // The command line gives the parent first, the client wants the name first: "mkdir 12
        // Plans" creates "Plans" under 12. The call sets existed, which tells a new folder from
        // one that was already there; both exit with 0.
        const auto [folder, code] = client.create_folder(arguments[1], *parent, true, &existed, true);
        std::cout << "result: " << code << "\n";
        if (!folder) return 1;
        std::cout << "folder " << folder->id << " \"" << folder->name << "\""
                  << (existed ? " (already there)" : "") << "\n";
        return 0;
    }
    if (call == "rm") {
        const auto id = number_argument(arguments, 1);
        // A valid id at place 1 proves that there are at least two arguments, so reading
        // arguments[0] after that test stays in range.
        if (!id || (arguments[0] != "file" && arguments[0] != "folder")) return -1;
        if (arguments[0] == "file") {
            const delete_file_result result = client.delete_file(*id, nullptr);
            std::cout << "result: " << delete_file_result_name(result) << "\n";
            return result == delete_file_result::Ok ? 0 : 1;
        }
        const ApiResponse code = client.delete_folder(*id);
        std::cout << "result: " << code << "\n";
        return code == API_OK ? 0 : 1;
    }
    if (call == "mv") {
        const auto id = number_argument(arguments, 0);
        const auto parent = number_argument(arguments, 1);
        if (!id || !parent) return -1;
        const auto [folder, code] = client.move_folder(*id, *parent);
        std::cout << "result: " << code << "\n";
        if (folder) std::cout << "folder " << folder->id << " parent " << folder->parent_id << "\n";
        // Here the code decides the status, whereas mkdir goes by the returned folder.
        return code == API_OK ? 0 : 1;
    }
    // The remaining commands all take one id first, so it is parsed once for them. A name from
    // another group, such as "logout" without arguments, leaves here with -1; one followed by a
    // number falls through to the last return.
    const auto id = number_argument(arguments, 0);
    if (!id) return -1;
    if (call == "stat") return stat(client, *id);
    if (call == "versions") return versions(client, *id);
    if (call == "lock") {
        const lock_result result = client.lock_file(*id);
        std::cout << "result: " << result << "\n";
        return result == lock_done ? 0 : 1;
    }
    if (call == "unlock") {
        const bool done = client.unlock_file(*id);
        std::cout << "result: " << (done ? "unlocked" : "failed") << "\n";
        return done ? 0 : 1;
    }
    return -1;
}
