// KVHelperInstaller: installs, updates, registers and removes the Explorer extensions, as its
// one verb says, and reports the outcome through its exit code and its log. No window.
#include "core/app_data_dir.h"
#include "core/crash_handler.h"
#include "core/log_settings.h"
#include "installer.h"
#include "system_win32.h"
#include "win32/text.h"
#include "platform/product_version.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::filesystem::path helper_installer_log_path() {
    return helpers::app_data_dir() / "Kestrova Derav/Logs/helperInstaller.log";
}

std::filesystem::path helper_installer_dump_path() {
    return helpers::app_data_dir() / "Kestrova Derav/Dumps/[helperInstaller][" KESTRO_PRODUCT_VERSION "][x64][<TIME>].dmp";
}

// The program's own path, empty when it cannot be read whole.
std::wstring module_path() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(path, length);
}

#ifdef KESTRO_TEST_SHELL
// Test builds stop and start a stand-in beside the program, never the desktop's own shell.
const char* const shell_name = KESTRO_TEST_SHELL;
std::string shell_program(const std::wstring& own_path) {
    const std::wstring folder = own_path.substr(0, own_path.find_last_of(L"\\/") + 1);
    return helpers::wide_to_utf8(folder) + shell_name;
}
#else
const char* const shell_name = "explorer.exe";
std::string shell_program(const std::wstring&) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return helpers::wide_to_utf8(std::wstring(folder, length) + L"\\explorer.exe");
}
#endif

std::vector<std::string> arguments() {
    std::vector<std::string> result;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return result;
    for (int i = 1; i < count; ++i) result.push_back(helpers::wide_to_utf8(words[i]));
    LocalFree(words);
    return result;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    helpers::log_settings& log = helpers::process_log_settings();
    log.program_tag = "helperInstaller " KESTRO_PRODUCT_VERSION " x64";
    log.log_path_function = helper_installer_log_path;
    log.max_size = 1000000;
    log.reduced_size = 500000;
    helpers::set_dump_path_function(helper_installer_dump_path);
    helpers::install_crash_handler();

    const std::wstring own_path = module_path();
    const std::unique_ptr<helper_installer::installer_system> system =
        helper_installer::make_windows_system(shell_program(own_path));
    helper_installer::installer operations(*system, shell_name);
    return helper_installer::run(arguments(), helpers::wide_to_utf8(own_path), operations, *system);
}
