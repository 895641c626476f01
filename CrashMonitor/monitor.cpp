/*
 * Follows the client from startup to its crash and decides whether a dump is written. Control goes
 * from run, which finds the process by id or by name, to watch_client, which opens the mutex and
 * shared memory, blocks until the mutex is obtained, logs the exit code and reads the crash
 * record. System access goes through monitor_system, so this part holds only the order of steps
 * and their outcomes. A process that cannot be opened at the start does not stop the watch,
 * because the record names it again later.
 */
#include "monitor.h"

#include "core/log.h"

#include <cctype>
#include <cstdio>

namespace crash_monitor {

using helpers::LogEntry;
using helpers::level_info;
using helpers::level_warn;

namespace {

// Folds A to Z only and leaves other characters alone, so the result does not depend on the
// locale.
wchar_t ascii_lower(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? unit - L'A' + L'a' : unit; }

bool same_executable(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace

int run(const std::vector<std::string>& arguments, const std::wstring& client_executable,
        monitor_system& system) {
    // The first argument is the dump pattern, and nothing can be written without it.
    if (arguments.empty()) {
        LogEntry(level_warn) << "Erreur pas de nom de fichier défini";
        return exit_no_argument;
    }
    // The lookup by name is used only when the id is left out. An id that is present but unusable
    // gives a null process, with no second try by name.
    std::unique_ptr<watched_process> process = arguments.size() < 2
                                                   ? open_process_by_name(client_executable, system)
                                                   : open_process_by_id(arguments[1], system);
    return watch_client(arguments[0], std::move(process), system);
}

// Skips leading spaces, takes one optional sign and stops at the first character that is not a
// digit, so " 42abc" gives 42. "-1" is accepted and gives 4294967295. On failure id is left as it
// was and error holds the reason.
bool parse_process_id(const std::string& text, std::uint32_t& id, std::string& error) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const std::size_t first_digit = at;
    std::uint64_t value = 0;
    bool too_large = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        // Past 32 bits the value is pinned to 4294967296, so further digits cannot overflow the
        // 64-bit sum. The loop still runs on, and the flag keeps the result an error.
        if (value > 0xFFFFFFFFull) too_large = true, value = 0xFFFFFFFFull + 1;
    }
    if (at == first_digit) {
        error = "invalid stoul argument";
        return false;
    }
    if (too_large) {
        error = "stoul argument out of range";
        return false;
    }
    // A 32-bit strtoul negates in unsigned arithmetic.
    id = negative ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(value))
                  : static_cast<std::uint32_t>(value);
    return true;
}

std::unique_ptr<watched_process> open_process_by_id(const std::string& text, monitor_system& system) {
    LogEntry(level_info) << "Récupération processus par ID, id_processus=\"" << text << "\"";
    std::uint32_t id = 0;
    std::string error;
    if (!parse_process_id(text, id, error)) {
        LogEntry(level_warn) << "Erreur de conversion : " << error;
        id = 0;
    }
    // Covers both a failed conversion and a literal 0, neither of which names a process to watch.
    if (id == 0) {
        LogEntry(level_warn) << "Erreur, processId=0";
        return nullptr;
    }
    std::unique_ptr<watched_process> process = system.open_process(id);
    if (!process) LogEntry(level_warn) << "Impossible d'ouvrir le processus, processId=" << id;
    return process;
}

std::unique_ptr<watched_process> open_process_by_name(const std::wstring& name, monitor_system& system) {
    LogEntry(level_warn) << "ID processus manquant";
    LogEntry(level_info) << "Récupération processus par nom, nom_processus=\"" << name << "\"";
    std::vector<process_entry> processes;
    if (!system.snapshot_processes(processes)) {
        LogEntry(level_warn) << "Impossible de créer un snapshot";
        return nullptr;
    }
    // Only the first match in the system's order is tried. If it cannot be opened the result is
    // null, even when another process has the same name.
    for (const process_entry& entry : processes) {
        if (!same_executable(entry.executable, name)) continue;
        LogEntry(level_info) << "id_processus=" << entry.id;
        std::unique_ptr<watched_process> process = system.open_process(entry.id);
        if (!process) LogEntry(level_warn) << "Impossible d'ouvrir le processus, processId=" << entry.id;
        return process;
    }
    return nullptr;
}

// Takes ownership of the process, which may be null. It was opened before the wait so that, where
// the system allows it, the exit code can still be read after the client has ended.
int watch_client(const std::string& pattern, std::unique_ptr<watched_process> process,
                 monitor_system& system) {
    // Opened before the pattern is logged, but its result is checked only afterwards, so the log
    // shows the pattern even when the client is not running.
    const bool mutex_opened = system.open_crash_mutex();
    LogEntry(level_info) << "Chemin fichier dump : \"" << pattern << "\"";
    if (!mutex_opened) {
        LogEntry(level_warn) << "Le mutex n'existe pas (KV Derav n'est surement pas lancé), fin d'execution";
        return exit_failed;
    }
    LogEntry(level_info) << "Mutex ouvert";
    if (!system.open_shared_memory()) {
        LogEntry(level_warn) << "Impossible d'ouvrir la mémoire partagée";
        return exit_failed;
    }
    LogEntry(level_info) << "Mémoire partagée ouverte";
    LogEntry(level_info) << "Attente de signaux...";
    long long raw = 0;
    // Released and abandoned are treated alike: either way the client has let go, and the record
    // decides whether there was a crash.
    if (system.wait_for_crash_mutex(raw) == wait_outcome::failed) {
        LogEntry(level_warn) << "Erreur lors de l'attente : " << raw;
        return exit_failed;
    }
    LogEntry(level_info) << "Arret du processus parent";
    log_client_exit_code(process.get());

    helpers::crash_record_bytes bytes{};
    if (!system.read_crash_record(bytes)) {
        LogEntry(level_warn) << "Erreur Lecture données de crash";
        return exit_failed;
    }
    const helpers::CrashRecord record = helpers::decode_crash_record(bytes);
    // Zero means that no exception was handed over, so there is nothing to dump and the monitor
    // ends with exit_failed.
    if (record.exception_pointers == 0) {
        LogEntry(level_info) << "Aucune donnée à lire";
        return exit_failed;
    }
    LogEntry(level_info) << "Données de crash lues";
    // Second chance for a process missed at the start, this time with the id the client stored in
    // the record.
    if (!process) {
        process = system.open_process(record.process_id);
        if (!process) {
            LogEntry(level_warn) << "Erreur ouverture processus";
            return exit_failed;
        }
    }
    // write_dump returns no result, so exit code 0 says that a dump was attempted, not that it
    // succeeded.
    system.write_dump(record, *process, pattern);
    return exit_dump_attempted;
}

void log_client_exit_code(watched_process* process) {
    if (!process) {
        LogEntry(level_warn) << "Impossible de récupérer le code de sortie";
        return;
    }
    std::uint32_t code = 0;
    if (!process->exit_code(code)) {
        // Where the system cannot give the code of an ended process this is the normal course, so
        // it is logged as information and not as a warning.
        if (process->code_lost_once_ended())
            LogEntry(level_info) << "Processus parent termine, code de sortie non lisible";
        else
            LogEntry(level_warn) << "Erreur lors de la récupération du code de sortie";
        return;
    }
    LogEntry(level_info) << client_exit_code_line(code);
}

// Known codes get a line with their meaning, others plain hexadecimal: 3 gives "exit_code=3
// (abort)", while 259 gives "exit_code=0x103".
std::string client_exit_code_line(std::uint32_t code) {
    struct named_code {
        std::uint32_t code;
        const char* line;
    };
    static const named_code table[] = {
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
    };
    for (const named_code& entry : table)
        if (entry.code == code) return entry.line;
    // The longest text is 12 characters of prefix, 8 hexadecimal digits and the final zero, 21 in
    // all.
    char text[32];
    std::snprintf(text, sizeof text, "exit_code=0x%lx", static_cast<unsigned long>(code));
    return text;
}

}  // namespace crash_monitor
