// KVCrashMonitor and the helpers' crash handler as Windows programs under wine: a client
// stand-in that crashes is dumped by the monitor ("MDMP" file, name, log lines), an abandoned
// mutex wakes the monitor, a crash on a thread that does not own the mutex ends in a dump
// written by the client itself, and the exit codes and argument errors.
#include "helpers/helper_log_lines.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;

// Runs the crash monitor and a crashing client under wine and judges them by their output, exit
// codes, dump files and logs. The fixture gives a test its own root folder; run_client passes the
// mode and paths to run_windows, which starts the program through a reporting wrapper and extracts
// its exit code from the printed text. The monitor may still be running when a client has ended,
// so a check on its last lines has to wait for them unless the client itself waited.
const std::string bin = KESTRO_WINDOWS_BIN;
const std::string monitor_exe = bin + "/CrashMonitor/KVCrashMonitor.exe";
const std::string client_exe = bin + "/tests/windows/programs/kestrova rozur.exe";
const std::string run_and_report = bin + "/tests/windows/programs/run_and_report.exe";

// Needs an absolute path: wine's drive Z: stands for the Unix root, so "/tmp/a" becomes
// "Z:\tmp\a".
std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

struct wine_result {
    std::string output;
    std::string exit_code;  // as run_and_report prints it, "0x" and eight digits
};

// Runs the program under run_and_report, with LOCALAPPDATA set (or removed when empty); every
// wine run has a time limit.
wine_result run_windows(const std::string& local_app_data, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& folder) {
    // The timeout tool ends the run after 180 seconds and kills it 10 seconds later. The
    // 200-second wait below is longer than both together, so the tool ends a stuck run first.
    QStringList words = {"-k", "10", "180", "wine", QString::fromStdString(run_and_report),
                         QString::fromStdString("LOCALAPPDATA=" + local_app_data), "--",
                         QString::fromStdString(windows_path(program))};
    for (const std::string& argument : arguments) words << QString::fromStdString(argument);
    QProcess wine;
    wine.setProcessChannelMode(QProcess::MergedChannels);
    wine.setWorkingDirectory(QString::fromStdString(folder));
    wine.start("timeout", words);
    EXPECT_TRUE(wine.waitForFinished(200000));
    EXPECT_EQ(wine.exitStatus(), QProcess::NormalExit);
    // This is the status of the wrapper, not of the program under test: a client that crashes with
    // 0xc0000005 must still give 0 here. A run cut off by the time limit gives a non-zero status.
    EXPECT_EQ(wine.exitCode(), 0) << "wine did not run the program";
    wine_result result;
    result.output = wine.readAll().toStdString();
    std::smatch code;
    // Without the marker, exit_code stays empty and the callers' comparisons fail. The
    // "monitor_exit=" text that the client prints does not match this pattern.
    if (std::regex_search(result.output, code, std::regex("exit_code=(0x[0-9a-f]{8})"))) result.exit_code = code[1];
    return result;
}

std::vector<std::string> log_lines(const fs::path& file) {
    return helpers_test::last_run_lines(kestro_test::read_file(file.string()));
}

// The lines appear in this order (others may come between).
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            std::string all;
            for (const std::string& l : lines) all += l + "\n";
            ADD_FAILURE() << "missing or out of order: " << line << "\n" << all;
            return;
        }
    }
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // The error code keeps a missing folder from throwing: the list is then empty, which the
    // abandoned-mutex test relies on, as SetUp does not create the dumps folder.
    for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
}

const std::regex client_dump_name(R"(\[2\.1\.11\.0\]\[x64\]\[\d\d-\d\d-\d\d \d\d-\d\d-\d\d\]\.dmp)");

class CrashMonitorUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        root = kestro_test::make_temp_dir("wine");
        app_data = root / "appdata";
        dumps = root / "dumps";
        fs::create_directories(app_data);
    }

    wine_result run_client(const std::string& mode, bool by_name = false) {
        std::vector<std::string> arguments = {mode, windows_path(monitor_exe), "Z:" + dumps.string()};
        if (by_name) arguments.push_back("byname");
        return run_windows(windows_path(app_data.string()), client_exe, arguments, root.string());
    }

    fs::path monitor_log() const { return app_data / "Kestrova Derav/Logs/crashMonitor.log"; }

    // The monitor may outlive the client it watched.
    bool monitor_logged(const std::string& line) const { return helpers_test::wait_for_log_line(monitor_log(), line); }

    void expect_one_minidump(const fs::path& folder, const std::regex& name) {
        const std::vector<fs::path> written = files_in(folder);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_TRUE(std::regex_match(written[0].filename().string(), name)) << written[0];
        EXPECT_EQ(kestro_test::read_file(written[0].string()).substr(0, 4), "MDMP");
    }

    fs::path root, app_data, dumps;
};

TEST_F(CrashMonitorUnderWine, ACrashedClientIsDumpedByTheMonitor) {
    for (const bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "found by name" : "given its id");
        // A second SetUp within one test gives each pass a fresh root, so the dump of the first
        // pass is not counted in the second.
        SetUp();
        const wine_result result = run_client("main", by_name);
        EXPECT_NE(result.output.find("monitor_exit=0x00000000"), std::string::npos) << result.output;
        // The client's filter returns EXCEPTION_EXECUTE_HANDLER after the monitor has ended, so
        // the process ends with the exception's own code, here an access violation.
        EXPECT_EQ(result.exit_code, "0xc0000005") << result.output;
        expect_one_minidump(dumps, client_dump_name);

        // The log holds Latin-1 bytes; a literal is split after an escape such as \xE9 when a hex
        // digit follows, which would otherwise be read as part of the escape. The code 0x103 is
        // the system's "still active": the client is waiting inside its filter when the monitor
        // asks.
        std::vector<std::string> expected = {
            "[INFO ] Chemin fichier dump : \"Z:" + dumps.string() + "/[2.1.11.0][x64][<TIME>].dmp\"",
            "[INFO ] Mutex ouvert",
            "[INFO ] M\xE9moire partag\xE9" "e ouverte",
            "[INFO ] Attente de signaux...",
            "[INFO ] Arret du processus parent",
            "[INFO ] exit_code=0x103",
            "[INFO ] Donn\xE9" "es de crash lues",
            "[INFO ] \xC9" "criture minidump",
            "[INFO ] Minidump \xE9" "crit"};
        if (by_name)
            expected.insert(expected.begin(), {"[WARN ] ID processus manquant",
                                               "[INFO ] R\xE9" "cup\xE9" "ration processus par nom, nom_processus=\"kestrova rozur.exe\""});
        expect_in_order(log_lines(monitor_log()), expected);
    }
}

TEST_F(CrashMonitorUnderWine, AnAbandonedMutexWakesTheMonitor) {
    // The thread that made the mutex ends before the monitor is started, so the mutex is already
    // abandoned. No crash was recorded, the shared memory is still all zero, and the monitor ends
    // with -1.
    const wine_result result = run_client("abandon");
    EXPECT_NE(result.output.find("monitor_exit=0xffffffff"), std::string::npos) << result.output;
    expect_in_order(log_lines(monitor_log()),
                    {"[INFO ] Attente de signaux...", "[INFO ] Arret du processus parent", "[INFO ] exit_code=0x103",
                     "[INFO ] Aucune donn\xE9" "e \xE0 lire"});
    EXPECT_TRUE(files_in(dumps).empty());
}

TEST_F(CrashMonitorUnderWine, ACrashOnAThreadThatDoesNotOwnTheMutexEndsInALocalDump) {
    // ReleaseMutex fails on a thread that is not the owner, so the filter clears the shared
    // record, prints "hand_over=local" and writes the dump itself.
    const wine_result result = run_client("thread");
    EXPECT_NE(result.output.find("hand_over=local"), std::string::npos) << result.output;
    EXPECT_EQ(result.exit_code, "0xc0000005") << result.output;
    expect_one_minidump(dumps, client_dump_name);
    // The monitor wakes when the client's end abandons the mutex, and finds no crash to dump.
    EXPECT_TRUE(monitor_logged("[INFO ] Aucune donn\xE9" "e \xE0 lire"));
    EXPECT_EQ(files_in(dumps).size(), 1u);
}

TEST_F(CrashMonitorUnderWine, AHelperDumpsItsOwnCrash) {
    const wine_result result = run_client("self");
    EXPECT_EQ(result.exit_code, "0xc0000005") << result.output;
    expect_one_minidump(app_data / "Kestrova Derav/Dumps",
                        std::regex(R"(\[clientStandIn\]\[1\.0\]\[x64\]\[\d\d-\d\d-\d\d \d\d-\d\d-\d\d\]\.dmp)"));
    const std::vector<std::string> lines = log_lines(app_data / "Kestrova Derav/Logs/clientStandIn.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[WARN ] Exception re\xE7u");
    // rfind with position 0 tests the line's beginning; the time that follows changes from run to
    // run. The slashes are mixed because the client joins a forward-slash path to the backslashed
    // LOCALAPPDATA.
    EXPECT_EQ(lines[1].rfind("[INFO ] Cr\xE9" "ation dossier dump : " + windows_path(app_data.string()) +
                                 "\\Kestrova Derav/Dumps/[clientStandIn][1.0][x64][",
                             0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[2], "[INFO ] \xC9" "criture minidump");
    EXPECT_EQ(lines[3], "[INFO ] Minidump \xE9" "crit");
}

TEST_F(CrashMonitorUnderWine, ArgumentsAndEarlyEnds) {
    // "abc" is logged as a conversion error and then as id 0, while 99999999999 is above
    // 4294967295, the largest value of Windows' 32-bit unsigned long, and is logged as out of
    // range.
    const struct {
        std::vector<std::string> arguments;
        const char* exit_code;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, "0x00000001", {"[WARN ] Erreur pas de nom de fichier d\xE9" "fini"}},
        {{"Z:/d/[<TIME>].dmp", "abc"},
         "0xffffffff",
         {"[WARN ] Erreur de conversion : invalid stoul argument", "[WARN ] Erreur, processId=0",
          "[WARN ] Le mutex n'existe pas (KV Derav n'est surement pas lanc\xE9), fin d'execution"}},
        {{"Z:/d/[<TIME>].dmp", "0"}, "0xffffffff", {"[WARN ] Erreur, processId=0"}},
        {{"Z:/d/[<TIME>].dmp", "99999999999"},
         "0xffffffff",
         {"[WARN ] Erreur de conversion : stoul argument out of range"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "no argument");
        // Removing the log keeps a line of the previous case from satisfying this one; a file that
        // is not there is no error.
        fs::remove(monitor_log());
        const wine_result result = run_windows(windows_path(app_data.string()), monitor_exe, c.arguments, root.string());
        EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
        expect_in_order(log_lines(monitor_log()), c.lines);
    }
}

TEST_F(CrashMonitorUnderWine, WithoutLocalAppDataTheLogLiesUnderTheCurrentFolder) {
    // The empty string makes the wrapper remove LOCALAPPDATA; the working directory, here the
    // test's root, is then the base of the log path.
    const wine_result result = run_windows("", monitor_exe, {}, root.string());
    EXPECT_EQ(result.exit_code, "0x00000001") << result.output;
    expect_in_order(log_lines(root / "Kestrova Derav/Logs/crashMonitor.log"),
                    {"[WARN ] Erreur pas de nom de fichier d\xE9" "fini"});
}

}  // namespace
