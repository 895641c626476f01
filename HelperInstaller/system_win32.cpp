/*
 * Carries out the installer's file, version, registry, process and shell operations through Win32
 * calls. Paths arrive as UTF-8, pass through wide_path and go to the wide-character functions;
 * names read from disk are turned back into UTF-8 before they are returned. Failures come back as
 * false, an empty optional, an empty string or a status, while creating a folder path or a marker
 * file reports nothing, so a caller that needs the result has to look for it. The one value kept
 * between calls is the shell program's path; the rest is asked of Windows afresh.
 */
#include "system_win32.h"

#include "win32/text.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winver.h>

#include <algorithm>

namespace helper_installer {
namespace {

using helpers::utf8_to_wide;
using helpers::wide_to_utf8;

// Replacing single bytes is sound in UTF-8, where the byte of '/' does not occur inside a longer
// character.
std::wstring wide_path(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return utf8_to_wide(path);
}

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(wide_path(path).c_str()); }

// Lists a folder before its contents, depth first. A false return leaves the entries gathered so
// far in the vector; walk drops them.
bool walk_into(const std::string& folder, std::vector<tree_entry>& entries) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((wide_path(join(folder, "*"))).c_str(), &found);
    // A search that matches nothing is an empty folder, hence a success; another error means the
    // folder could not be read.
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string path = join(folder, wide_to_utf8(name));
        const bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // The flag is true for plain files only. A link to a folder is still listed, with false,
        // although it is not entered.
        entries.push_back({path, !directory && !(found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)});
        // Links to folders are not followed.
        if (directory && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ok = walk_into(path, entries);
    } while (ok && FindNextFileW(search, &found));
    // While ok is true the loop can only have ended on a failed FindNextFileW, so the last error
    // is that call's. FindClose must come after this test, since it could change the error.
    if (ok && GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    FindClose(search);
    return ok;
}

// Deletes what it can, going on past what it cannot.
void delete_all(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(wide_path(path).c_str());
        return;
    }
    // A link to a folder skips this block and is removed as a link below, which leaves the
    // contents of its target alone.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(wide_path(join(path, "*")).c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") delete_all(join(path, wide_to_utf8(name)));
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    // Fails while anything is left inside, so a file that could not be deleted also keeps its
    // parent folders.
    RemoveDirectoryW(wide_path(path).c_str());
}

// Stops at three characters so that a drive root keeps its separator: "C:\a\\" becomes "C:\a", but
// "C:\" stays, because "C:" alone means the current folder of that drive.
std::string without_trailing_separators(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::wstring system_folder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
    // more means the buffer holds no usable path.
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length);
}

class windows_system : public installer_system {
public:
    explicit windows_system(std::string shell_program) : shell_program_(std::move(shell_program)) {}

    // Gives a complete list or none: one unreadable subfolder makes the whole result empty. An
    // empty folder gives an empty list instead.
    std::optional<std::vector<tree_entry>> walk(const std::string& folder) override {
        const DWORD attributes = attributes_of(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
        std::vector<tree_entry> entries;
        if (!walk_into(folder, entries)) return std::nullopt;
        return entries;
    }

    // Any failure to read the attributes counts as absence, not only a missing path.
    bool exists(const std::string& path) override { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

    bool is_file(const std::string& path) override {
        const DWORD attributes = attributes_of(path);
        return attributes != INVALID_FILE_ATTRIBUTES &&
               !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    }

    bool folder_exists(const std::string& path) override {
        const DWORD attributes = attributes_of(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    // Judged by what remains rather than by the single deletions, so a path that was already
    // absent gives true.
    bool delete_tree(const std::string& path) override {
        delete_all(without_trailing_separators(path));
        return !exists(path);
    }

    // Creates the missing parents first, since CreateDirectoryW makes one level only. For "C:\a\b"
    // it recurses to "C:\a", then to "C:", which normally exists and ends the recursion.
    void create_folder_path(const std::string& path) override {
        const std::string folder = without_trailing_separators(path);
        if (folder.empty() || folder_exists(folder)) return;
        const std::size_t separator = folder.find_last_of("/\\");
        if (separator != std::string::npos && separator > 0) create_folder_path(folder.substr(0, separator));
        CreateDirectoryW(wide_path(folder).c_str(), nullptr);
    }

    void create_marker_file(const std::string& path) override {
        // CREATE_ALWAYS empties a file that is already there, so the marker ends up holding one
        // line end.
        const HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(file, "\r\n", 2, &written, nullptr);
        CloseHandle(file);
    }

    bool move_file(const std::string& from, const std::string& to) override {
        // Replaces an existing target. Without MOVEFILE_COPY_ALLOWED, moving a file to another
        // volume fails.
        return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    bool delete_at_restart(const std::string& path) override {
        // A null target with the delay flag asks Windows to delete the file at the next start;
        // recording this needs administrator rights.
        return MoveFileExW(wide_path(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }

    std::string temp_folder() override {
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        // As with the system folder, a length above MAX_PATH is the size needed, not that of a
        // path written.
        if (length == 0 || length > MAX_PATH) return {};
        return wide_to_utf8(std::wstring(folder, length));
    }

    // Fills the version only when it returns read; on the other results the caller's value is
    // untouched.
    version_read file_version(const std::string& path, FileVersion& version) override {
        const std::wstring file = wide_path(path);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
        if (size == 0) return version_read::no_resource;
        std::vector<BYTE> data(size);
        if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return version_read::read_failed;
        void* block = nullptr;
        UINT length = 0;
        // The block found points into data, which must therefore outlive the reads below.
        if (!VerQueryValueW(data.data(), L"\\", &block, &length) || length == 0) return version_read::query_failed;
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
        if (fixed->dwSignature != 0xFEEF04BD) return version_read::bad_signature;
        // Two 16-bit numbers are packed in each 32-bit field: 0x00020005 gives major 2 and minor
        // 5.
        version.major = HIWORD(fixed->dwFileVersionMS);
        version.minor = LOWORD(fixed->dwFileVersionMS);
        version.build = HIWORD(fixed->dwFileVersionLS);
        version.revision = LOWORD(fixed->dwFileVersionLS);
        return version_read::read;
    }

    bool class_key_opens(const std::string& class_id, registry_view view) override {
        return open_class_key_status(class_id, view) == ERROR_SUCCESS;
    }

    long open_class_key_status(const std::string& class_id, registry_view view) override {
        const std::wstring key = L"CLSID\\" + utf8_to_wide(class_id);
        // The view flag selects the 64-bit or 32-bit registry whatever the bitness of this
        // process.
        const REGSAM access = KEY_READ | (view == registry_view::view_64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
        HKEY opened = nullptr;
        const LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, access, &opened);
        if (status == ERROR_SUCCESS) RegCloseKey(opened);
        return status;
    }

    // Blocks until the tool ends. An empty result means that it was not started or its exit code
    // could not be read; a tool that ran and failed gives its nonzero code, and register_dll logs
    // the two cases differently.
    std::optional<std::uint32_t> run_system_tool(const std::string& tool, const std::string& verb,
                                                 const std::string& parameters, const std::string& folder) override {
        // By full path: a program of that name planted in the current folder is never run.
        const std::wstring system = system_folder();
        if (system.empty()) return std::nullopt;
        const std::wstring program = system + L"\\" + utf8_to_wide(tool);
        const std::wstring wide_verb = utf8_to_wide(verb);
        // Not passed through wide_path, which would turn switches such as "/s" into "\s".
        const std::wstring wide_parameters = utf8_to_wide(parameters);
        const std::wstring wide_folder = wide_path(folder);
        SHELLEXECUTEINFOW execute{};
        execute.cbSize = sizeof execute;
        // Asks for the process handle, needed for the wait and the exit code; it must be closed
        // here.
        execute.fMask = SEE_MASK_NOCLOSEPROCESS;
        execute.lpVerb = wide_verb.c_str();
        execute.lpFile = program.c_str();
        execute.lpParameters = wide_parameters.c_str();
        execute.lpDirectory = folder.empty() ? nullptr : wide_folder.c_str();
        execute.nShow = SW_SHOW;
        if (!ShellExecuteExW(&execute) || !execute.hProcess) return std::nullopt;
        WaitForSingleObject(execute.hProcess, INFINITE);
        DWORD code = 0;
        const BOOL read = GetExitCodeProcess(execute.hProcess, &code);
        CloseHandle(execute.hProcess);
        if (!read) return std::nullopt;
        return code;
    }

    std::optional<std::vector<process_entry>> snapshot_processes() override {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
        std::vector<process_entry> processes;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            DWORD session = 0;
            // This value stands for an unknown session and does not match current_session, so
            // stop_explorer leaves such a process alone.
            if (!ProcessIdToSessionId(entry.th32ProcessID, &session)) session = 0xFFFFFFFF;
            processes.push_back({entry.th32ProcessID, wide_to_utf8(entry.szExeFile), session});
        }
        CloseHandle(snapshot);
        return processes;
    }

    std::uint32_t current_session() override {
        DWORD session = 0;
        ProcessIdToSessionId(GetCurrentProcessId(), &session);
        return session;
    }

    bool terminate_process(std::uint32_t id) override {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
        if (!process) return false;
        const BOOL ended = TerminateProcess(process, 0);
        CloseHandle(process);
        return ended;
    }

    bool start_shell() override {
        if (shell_program_.empty()) return false;
        const HINSTANCE started = ShellExecuteW(nullptr, L"open", wide_path(shell_program_).c_str(), nullptr, nullptr,
                                                SW_SHOWNORMAL);
        // ShellExecuteW reports success by a value above 32; the handle type is only a historical
        // form of that number.
        return reinterpret_cast<INT_PTR>(started) > 32;
    }

    void pause(std::chrono::milliseconds duration) override { Sleep(static_cast<DWORD>(duration.count())); }

private:
    std::string shell_program_;
};

}  // namespace

std::unique_ptr<installer_system> make_windows_system(const std::string& shell_program) {
    return std::make_unique<windows_system>(shell_program);
}

}  // namespace helper_installer
