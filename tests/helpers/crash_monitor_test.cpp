// The crash monitor's decisions over a scripted system: the arguments, the look-up of the
// client, the wait and the record, and the exit codes and log lines of each end.
#include "monitor.h"

#include "helper_log_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace crash_monitor;
using helpers_test::helper_log;

// A process handle with a fixed answer. Its id stays public so that write_dump below can report
// which process the handle was opened for, apart from the id in the crash record.
class scripted_process : public watched_process {
public:
    scripted_process(std::uint32_t id, bool readable, std::uint32_t code) : id(id), readable_(readable), code_(code) {}
    // The code is written even when the read is scripted to fail, so a caller has to go by the
    // returned bool and not by a changed value.
    bool exit_code(std::uint32_t& code) override {
        code = code_;
        return readable_;
    }
    std::uint32_t id;

private:
    bool readable_;
    std::uint32_t code_;
};

// The fields start out as a run that succeeds: process 4242 can be opened, the mutex and the
// memory exist, the wait is released and the record holds a crash. A test changes just the field
// it is about, then reads `opened` and `dumps` to see what run did.
class scripted_system : public monitor_system {
public:
    // The list is handed out even when the snapshot fails. The "no snapshot" case uses this: a
    // matching process is in the list, and the monitor still has to ignore it.
    bool snapshot_processes(std::vector<process_entry>& out) override {
        out = processes;
        return snapshot_works;
    }
    // The id is noted before the look-up, so `opened` holds refused attempts too. A key in
    // `openable` is enough to allow the open; the mapped bool is not read.
    std::unique_ptr<watched_process> open_process(std::uint32_t id) override {
        opened.push_back(id);
        if (!openable.count(id)) return nullptr;
        return std::make_unique<scripted_process>(id, exit_code_readable, client_exit_code);
    }
    bool open_crash_mutex() override { return mutex_exists; }
    bool open_shared_memory() override { return memory_exists; }
    // The raw value is given with each outcome, but the tests look for it only in the log line of
    // a failed wait.
    wait_outcome wait_for_crash_mutex(long long& raw) override {
        raw = raw_wait;
        return wait;
    }
    // The record goes through the real encoder, so run has to decode the same sixteen bytes that a
    // crashed client would share. The bytes are filled in even when view_works is false.
    bool read_crash_record(helpers::crash_record_bytes& bytes) override {
        bytes = helpers::encode_crash_record(record);
        return view_works;
    }
    // The cast holds because open_process is the one source of handles here and it makes nothing
    // but scripted_process. Storing the record's id beside the handle's id lets a test see that
    // the process dumped is the one named by the record.
    void write_dump(const helpers::CrashRecord& written, watched_process& process, const std::string& pattern) override {
        dumps.push_back({written.process_id, static_cast<scripted_process&>(process).id, pattern});
    }

    std::vector<process_entry> processes;
    bool snapshot_works = true;
    std::map<std::uint32_t, bool> openable{{4242, true}};
    bool exit_code_readable = true;
    std::uint32_t client_exit_code = 259;
    bool mutex_exists = true;
    bool memory_exists = true;
    wait_outcome wait = wait_outcome::released;
    long long raw_wait = 0;
    bool view_works = true;
    // Thread 7 of process 4242. A non-zero exception_pointers is what marks a crash: the "no
    // crash" cases set it to 0 and expect no dump.
    helpers::CrashRecord record{7, 4242, 0x1000};

    struct dump {
        std::uint32_t record_process;
        std::uint32_t handle_process;
        std::string pattern;
    };
    std::vector<dump> dumps;
    std::vector<std::uint32_t> opened;
};

std::vector<std::string> logged(const helper_log& log) { return helpers_test::last_run_lines(log.text()); }

// The <TIME> marker must reach write_dump unreplaced. Filling it in belongs to the dump file code,
// not to the monitor.
const std::string pattern = "C:/Users/u/AppData/Local/Kestrova Derav/Dumps/[2.1.11.0][x64][<TIME>].dmp";

TEST(CrashMonitor, ACrashHandedOverIsDumped) {
    helper_log log;
    scripted_system system;
    EXPECT_EQ(run({pattern, "4242"}, L"kestrova rozur.exe", system), 0);
    ASSERT_EQ(system.dumps.size(), 1u);
    EXPECT_EQ(system.dumps[0].pattern, pattern);
    EXPECT_EQ(system.dumps[0].handle_process, 4242u);
    // The order is part of the check: the exit code is logged after the wait has ended and before
    // the record is read. The default code 259 has no name of its own and shows as plain hex,
    // 0x103. Literals are split after an escape such as \xA9 when the next letter is a hex digit,
    // since the escape would otherwise swallow it.
    const std::vector<std::string> expected = {
        "[INFO ] R\xC3\xA9" "cup\xC3\xA9" "ration processus par ID, id_processus=\"4242\"",
        "[INFO ] Chemin fichier dump : \"" + pattern + "\"",
        "[INFO ] Mutex ouvert",
        "[INFO ] M\xC3\xA9" "moire partag\xC3\xA9" "e ouverte",
        "[INFO ] Attente de signaux...",
        "[INFO ] Arret du processus parent",
        "[INFO ] exit_code=0x103",
        "[INFO ] Donn\xC3\xA9" "es de crash lues",
    };
    EXPECT_EQ(logged(log), expected);
}

TEST(CrashMonitor, EachEarlyEndIsLoggedAndEndsWithMinusOne) {
    // Each script spoils one step of the successful run, in the order in which run reaches the
    // steps. An abandoned wait is not an error: with an empty record it ends on the same line as a
    // released one, which shows that the record is still read.
    const struct {
        const char* name;
        void (*script)(scripted_system&);
        std::string last_line;
    } cases[] = {
        {"no mutex", [](scripted_system& s) { s.mutex_exists = false; },
         "[WARN ] Le mutex n'existe pas (KV Derav n'est surement pas lanc\xC3\xA9), fin d'execution"},
        {"no memory", [](scripted_system& s) { s.memory_exists = false; },
         "[WARN ] Impossible d'ouvrir la m\xC3\xA9moire partag\xC3\xA9" "e"},
        {"wait failed", [](scripted_system& s) { s.wait = wait_outcome::failed, s.raw_wait = 4294967295; },
         "[WARN ] Erreur lors de l'attente : 4294967295"},
        {"no view", [](scripted_system& s) { s.view_works = false; }, "[WARN ] Erreur Lecture donn\xC3\xA9" "es de crash"},
        {"no crash", [](scripted_system& s) { s.record.exception_pointers = 0; },
         "[INFO ] Aucune donn\xC3\xA9" "e \xC3\xA0 lire"},
        {"abandoned, no crash",
         [](scripted_system& s) { s.wait = wait_outcome::abandoned, s.record.exception_pointers = 0; },
         "[INFO ] Aucune donn\xC3\xA9" "e \xC3\xA0 lire"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_log log;
        scripted_system system;
        c.script(system);
        EXPECT_EQ(run({pattern, "4242"}, L"kestrova rozur.exe", system), -1);
        EXPECT_TRUE(system.dumps.empty());
        // back() on an empty vector is undefined, so the test stops here if nothing was logged.
        ASSERT_FALSE(logged(log).empty());
        EXPECT_EQ(logged(log).back(), c.last_line);
    }
}

TEST(CrashMonitor, WithoutArgumentNothingIsOpened) {
    helper_log log;
    scripted_system system;
    // A run without arguments ends with 1, unlike the -1 of the later ends, and before a process
    // is looked for.
    EXPECT_EQ(run({}, L"kestrova rozur.exe", system), 1);
    EXPECT_TRUE(system.opened.empty());
    EXPECT_EQ(logged(log), std::vector<std::string>{"[WARN ] Erreur pas de nom de fichier d\xC3\xA9" "fini"});
}

TEST(CrashMonitor, TheProcessIdIsReadAsStrtoulDoes) {
    // Leading blanks, a sign and trailing text are accepted, so "1234x" gives 1234. "-1" wraps to
    // 0xFFFFFFFF, the largest id, while 4294967296 is one past it and is refused. "0" parses well;
    // refusing it as an id is left to run.
    const struct {
        std::string text;
        bool read;
        std::uint32_t id;
        std::string error;
    } cases[] = {
        {"1234", true, 1234, ""},
        {"1234x", true, 1234, ""},
        {"  +77", true, 77, ""},
        {"-1", true, 0xFFFFFFFFu, ""},
        {"4294967295", true, 0xFFFFFFFFu, ""},
        {"0", true, 0, ""},
        {"abc", false, 0, "invalid stoul argument"},
        {"", false, 0, "invalid stoul argument"},
        {"-", false, 0, "invalid stoul argument"},
        {"4294967296", false, 0, "stoul argument out of range"},
        {"99999999999999999999999", false, 0, "stoul argument out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects 99, so a parser that reports success without setting the id is caught.
        // After a failure the id is not looked at.
        std::uint32_t id = 99;
        std::string error;
        EXPECT_EQ(parse_process_id(c.text, id, error), c.read);
        if (c.read) {
            EXPECT_EQ(id, c.id);
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(CrashMonitor, AnIdThatCannotBeUsedLeavesTheMonitorWithoutHandle) {
    // Text that does not parse logs the conversion error and then the zero id. "0" parses, so it
    // logs the second line alone. 31337 is a proper id that is not in `openable`, so it fails one
    // step later.
    const struct {
        std::string argument;
        std::vector<std::string> lines;
    } cases[] = {
        {"abc", {"[WARN ] Erreur de conversion : invalid stoul argument", "[WARN ] Erreur, processId=0"}},
        {"99999999999", {"[WARN ] Erreur de conversion : stoul argument out of range", "[WARN ] Erreur, processId=0"}},
        {"0", {"[WARN ] Erreur, processId=0"}},
        {"31337", {"[WARN ] Impossible d'ouvrir le processus, processId=31337"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        helper_log log;
        scripted_system system;
        // Without a handle the exit code is not known, and the crashed process is opened by the
        // record's id.
        EXPECT_EQ(run({pattern, c.argument}, L"kestrova rozur.exe", system), 0);
        const std::vector<std::string> lines = logged(log);
        ASSERT_GE(lines.size(), 1 + c.lines.size());
        // The comparison starts at the second line, past the one about the look-up. The cast gives
        // the iterator arithmetic a signed offset.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(c.lines.size())),
                  c.lines);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[WARN ] Impossible de r\xC3\xA9" "cup\xC3\xA9" "rer le code de sortie"),
                  lines.end());
        ASSERT_EQ(system.dumps.size(), 1u);
        EXPECT_EQ(system.dumps[0].handle_process, 4242u);
    }
}

TEST(CrashMonitor, ACrashedProcessThatCannotBeOpenedEndsWithoutDump) {
    helper_log log;
    scripted_system system;
    // With no process to open, both attempts fail: the one by argument and the one by the record's
    // id. The test above shows that the first failure alone does not end the run, so the -1 comes
    // from the second.
    system.openable.clear();
    EXPECT_EQ(run({pattern, "4242"}, L"kestrova rozur.exe", system), -1);
    EXPECT_TRUE(system.dumps.empty());
    EXPECT_EQ(logged(log).back(), "[WARN ] Erreur ouverture processus");
}

TEST(CrashMonitor, WithoutIdTheClientIsFoundByItsExecutableName) {
    // The first match in list order wins: 4242 is taken although 11, further on, has the exact
    // spelling. A longer name is no match, and case folding stops at ASCII.
    const struct {
        const char* name;
        std::vector<process_entry> processes;
        bool snapshot_works;
        std::uint32_t found;  // 0: none
    } cases[] = {
        {"case folded", {{10, L"explorer.exe"}, {4242, L"Kestrova Rozur.EXE"}, {11, L"kestrova rozur.exe"}}, true, 4242},
        {"other length", {{10, L"kestrova rozur.exe2"}, {11, L"Kestrova Derav.exe"}}, true, 0},
        {"non-ASCII letters are not folded", {{12, L"kestrova \u0158ozur.exe"}}, true, 0},
        {"no snapshot", {{4242, L"kestrova rozur.exe"}}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_log log;
        scripted_system system;
        system.processes = c.processes;
        system.snapshot_works = c.snapshot_works;
        // The exit code is not checked, because a run that finds no client still goes on to the
        // crash record.
        run({pattern}, L"kestrova rozur.exe", system);
        const std::vector<std::string> lines = logged(log);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[WARN ] ID processus manquant");
        EXPECT_EQ(lines[1], "[INFO ] R\xC3\xA9" "cup\xC3\xA9" "ration processus par nom, nom_processus=\"kestrova rozur.exe\"");
        // With no match and a working snapshot nothing is said about the search, and the next line
        // is already the dump path. A failed snapshot has its own warning.
        if (c.found != 0) {
            EXPECT_EQ(lines[2], "[INFO ] id_processus=" + std::to_string(c.found));
            EXPECT_EQ(system.opened.front(), c.found);
        } else if (c.snapshot_works) {
            EXPECT_NE(lines[2].find("Chemin fichier dump"), std::string::npos) << lines[2];
        } else {
            EXPECT_EQ(lines[2], "[WARN ] Impossible de cr\xC3\xA9" "er un snapshot");
        }
    }
}

TEST(CrashMonitor, TheClientsExitCodeIsNamed) {
    // Named codes have fixed spellings: small ones in decimal, the others mostly as eight
    // upper-case hex digits. A code without a name is printed as unpadded lower-case hex, so
    // 0xC0000409 becomes 0xc0000409 and 2 becomes 0x2.
    const struct {
        std::uint32_t code;
        const char* line;
    } cases[] = {
        {0, "exit_code=0 (OK)"},
        {1, "exit_code=1 (terminated)"},
        {3, "exit_code=3 (abort)"},
        {255, "exit_code=0x000000FF (crash + user action)"},
        {0x40000015u, "exit_code=0x40000015 (shutdown)"},
        {0x40010004u, "exit_code=0x40010004 (dbg terminated)"},
        {0xC0000005u, "exit_code=0xC0000005 (access violation)"},
        {0xC00000FDu, "exit_code=0xC00000FD (stack overflow)"},
        {0xC000013Au, "exit_code=0xC000013A (killed)"},
        {0xCFFFFFFFu, "exit_code=0xCFFFFFFF (hang + user action)"},
        {259, "exit_code=0x103"},
        {0xC0000409u, "exit_code=0xc0000409"},
        {2, "exit_code=0x2"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_exit_code_line(c.code), c.line);

    helper_log log;
    // Having no handle and having a handle whose code cannot be read are two different warnings,
    // and neither prints a code.
    log_client_exit_code(nullptr);
    scripted_process unreadable(1, false, 0);
    log_client_exit_code(&unreadable);
    const std::vector<std::string> expected = {
        "[WARN ] Impossible de r\xC3\xA9" "cup\xC3\xA9" "rer le code de sortie",
        "[WARN ] Erreur lors de la r\xC3\xA9" "cup\xC3\xA9" "ration du code de sortie"};
    EXPECT_EQ(logged(log), expected);
}

}  // namespace
