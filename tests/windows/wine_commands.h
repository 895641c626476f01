#pragma once

// Runs Windows programs and wine's own tools for the wine tests, each with a time limit, and
// keeps a program running in the background while a test needs it.

#include "helpers/helper_log_lines.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace wine_test {

namespace fs = std::filesystem;

const std::string bin = KESTRO_WINDOWS_BIN;
const std::string programs = bin + "/tests/windows/programs";
const std::string run_and_report = programs + "/run_and_report.exe";

inline std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

struct command_result {
    int status = -1;  // the Linux exit status of the command
    std::string output;
};

// A wine tool ("reg", "cmd", ...) or any command, ended after `seconds`.
inline command_result run_command(const QStringList& words, int seconds = 60) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList limited = {"-k", "5", QString::number(seconds)};
    limited << words;
    process.start("timeout", limited);
    EXPECT_TRUE(process.waitForFinished((seconds + 10) * 1000));
    // Wine's tools end their lines with CR LF.
    std::string output = process.readAll().toStdString();
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, output};
}

inline command_result reg(const QStringList& arguments) {
    QStringList words = {"wine", "reg"};
    words << arguments;
    return run_command(words);
}

// Imports a registry file written from `lines` (the header is added).
inline void import_registry(const fs::path& folder, const std::vector<std::string>& lines) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    const fs::path file = folder / "seed.reg";
    kestro_test::write_file(file.string(), text);
    const command_result imported = reg({"import", QString::fromStdString(windows_path(file.string()))});
    ASSERT_EQ(imported.status, 0) << imported.output;
}

// The program's full exit code ("0x" and eight digits) as run_and_report prints it, with the
// variables set (an empty value removes one).
inline std::string run_windows(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
    QStringList words = {"wine", QString::fromStdString(run_and_report)};
    for (const std::string& assignment : environment) words << QString::fromStdString(assignment);
    words << "--" << QString::fromStdString(windows_path(program));
    for (const std::string& argument : arguments) words << QString::fromStdString(argument);
    const command_result result = run_command(words, 150);
    EXPECT_EQ(result.status, 0) << "wine did not run the program: " << result.output;
    std::smatch code;
    if (std::regex_search(result.output, code, std::regex("exit_code=(0x[0-9a-f]{8})"))) return code[1];
    return "no exit code: " + result.output;
}

// dll_holder keeping a library loaded until the object ends (or a minute has passed).
class loaded_library {
public:
    loaded_library(const fs::path& library, const fs::path& folder) : ready_(folder / "holder.ready") {
        fs::remove(ready_);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start("timeout", {"-k", "5", "90", "wine", QString::fromStdString(programs + "/dll_holder.exe"),
                                   QString::fromStdString(windows_path(library.string())),
                                   QString::fromStdString(windows_path(ready_.string()))});
        using namespace std::chrono_literals;
        for (auto end = std::chrono::steady_clock::now() + 30s; !fs::exists(ready_);) {
            if (std::chrono::steady_clock::now() > end || process_.state() == QProcess::NotRunning) break;
            std::this_thread::sleep_for(100ms);
        }
        loaded_ = fs::exists(ready_);
    }
    ~loaded_library() {
        std::error_code ignored;
        fs::remove(ready_, ignored);
        process_.waitForFinished(30000);
    }
    bool loaded() const { return loaded_; }

private:
    fs::path ready_;
    QProcess process_;
    bool loaded_ = false;
};

inline std::vector<std::string> log_lines(const fs::path& file) {
    return helpers_test::last_run_lines(kestro_test::read_file(file.string()));
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace wine_test
