// run_and_report [NAME=VALUE | NAME=]... -- PROGRAM [ARGUMENT]...
// Sets (or, with an empty value, removes) the variables, runs the program with them, and prints
// "exit_code=0x" and its exit code in eight hexadecimal digits. A program still running after
// two minutes is ended and reported as "exit_code=timeout".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        const std::string assignment = argv[at];
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos) return 2;
        const std::string value = assignment.substr(equals + 1);
        SetEnvironmentVariableA(assignment.substr(0, equals).c_str(), value.empty() ? nullptr : value.c_str());
    }
    if (at + 1 >= argc) return 2;
    std::string command_line;
    for (int i = at + 1; i < argc; ++i) command_line += (i > at + 1 ? " \"" : "\"") + std::string(argv[i]) + "\"";

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[at + 1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("exit_code=not-started error=%lu\n", GetLastError());
        return 3;
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        std::printf("exit_code=timeout\n");
        return 4;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit_code=0x%08lx\n", code);
    return 0;
}
