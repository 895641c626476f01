/*
 * Plays a row of steps, seeded or replayed, against two client devices and the platform, then
 * judges whether any written content went missing. run_once() owns the devices and their folders;
 * run_in() does the work in a fixed order: set up, apply steps, wait until the three trees agree,
 * check. While steps run, the journal and the records of writes, earlier contents and deletions
 * grow together, tied by journal index, and the checks later use them to decide which contents
 * must still exist. Contents are compared by MD5, so a file may change its path without counting
 * as lost.
 */
#include "run.h"

#include "client_process.h"
#include "content.h"
#include "disk_change.h"
#include "platform_side.h"
#include "step_source.h"
#include "tree.h"
#include "version_history.h"

#include "core/digests.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace reliability {

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

const char* const login = "alice";
const char* const password = "secret";

void sleep_ms(int millis) { std::this_thread::sleep_for(std::chrono::milliseconds(millis)); }

std::string md5_of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

// The member order is needed: platform keeps a reference to emulator, so emulator has to be built
// first. Members are destroyed in reverse, so both clients go before the platform they talk to.
struct devices {
    kestro_test::Emulator emulator;
    platform_side platform{emulator, login};
    client_process a{kestro_test::make_temp_dir("device-a")};
    client_process b{kestro_test::make_temp_dir("device-b")};

    client_process& client(char side) { return side == 'A' ? a : b; }

    tree view(char side) {
        if (side == 'P') {
            tree listed;
            platform.read(listed);
            return listed;
        }
        return local_tree(client(side).sync_root());
    }
};

bool apply_platform(platform_side& platform, const operation& step, std::string& written_md5) {
    if (step.kind == "folder") return platform.make_folder(step.path);
    if (step.kind == "delete") return platform.remove(step.path);
    // step.target is a whole path. A rename passes on only its last part and a move only its
    // folder part: for docs/b.txt these are b.txt and docs.
    if (step.kind == "rename") return platform.rename(step.path, fs::u8path(step.target).filename().u8string());
    if (step.kind == "move") return platform.move(step.path, fs::u8path(step.target).parent_path().u8string());
    // Any kind not handled above writes content. A size below chunk_header_size is raised to it,
    // and the MD5 is taken from the bytes really sent, not worked out from step.size.
    const std::string content = make_content(step.id, std::max(step.size, chunk_header_size));
    if (!platform.write_file(step.path, content)) return false;
    written_md5 = md5_of(content);
    return true;
}

// Requests other than the event wait that reached the platform in `seconds` of quiet.
std::vector<std::string> busy_requests(const kestro_test::Emulator& emulator, int seconds) {
    emulator.control("DELETE", "requests");
    sleep_ms(seconds * 1000);
    const auto reply = emulator.control("GET", "requests?since=0");
    std::vector<std::string> busy;
    const QJsonArray requests =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object().value("requests").toArray();
    for (const QJsonValue& value : requests) {
        const std::string line = value.toObject().value("request_line").toString().toStdString();
        if (line.find("/api/sync/event/") == std::string::npos) busy.push_back(line);
    }
    return busy;
}

}  // namespace

std::string journal_text(const std::vector<operation>& journal) {
    std::string text;
    for (const operation& step : journal) text += step.line() + "\n";
    return text;
}

// Lines that do not parse are dropped without an error, so a caller that needs every step should
// compare the count, as the restart tests do.
std::vector<operation> read_journal(const std::string& text) {
    std::vector<operation> steps;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        operation step;
        if (!line.empty() && operation::parse(line, step)) steps.push_back(step);
    }
    return steps;
}

namespace {

run_result run_in(devices& world, const run_options& options);

}  // namespace

run_result run_once(const run_options& options) {
    auto world = std::make_unique<devices>();
    run_result result = run_in(*world, options);
    if (!result.failure.empty() && !options.logs_prefix.empty()) {
        for (char side : {'A', 'B'})
            std::ofstream(options.logs_prefix + "-" + side + ".log") << world->client(side).log_text();
    }
    // Each run leaves nothing behind: a soak makes hundreds. A kept sandbox keeps a failed run's
    // devices and platform state for reading.
    const std::vector<std::string> folders{world->a.folder(), world->b.folder(), world->emulator.data_dir()};
    // The folder paths were copied out above because their owners end here. The devices have to be
    // gone before their folders are deleted.
    world.reset();
    if (!result.failure.empty() && std::getenv("KESTRO_KEEP_SANDBOX")) return result;
    for (const std::string& folder : folders) {
        std::error_code ignored;
        fs::remove_all(fs::u8path(folder), ignored);
    }
    return result;
}

namespace {

run_result run_in(devices& world, const run_options& options) {
    const auto started = clock_type::now();
    run_result result;
    // Closes the run in success as well as failure: it fills in the closing figures and returns
    // the result, and an empty reason leaves failure empty. The first reason given is kept.
    auto fail = [&](const std::string& why) {
        if (result.failure.empty()) result.failure = why;
        result.figures.restarts = world.a.restarts() + world.b.restarts();
        result.figures.seconds = std::chrono::duration<double>(clock_type::now() - started).count();
        return result;
    };
    // A run that hangs would hold up every seed after it and leave its devices running.
    const int steps_planned = options.replay.empty() ? options.steps : static_cast<int>(options.replay.size());
    // With the default 40 steps and 240 s of quiet this gives 180 + 120 + 240 = 540 s. The limit
    // is looked at between steps and readings, so a single long step can run past it.
    const int time_limit = options.time_limit_seconds > 0
                               ? options.time_limit_seconds
                               : 180 + 3 * steps_planned + options.quiet_limit_seconds;
    const auto deadline = started + std::chrono::seconds(time_limit);
    auto past_deadline = [&] { return clock_type::now() >= deadline; };
    auto fail_late = [&](const std::string& where) {
        return fail("ran past its time limit of " + std::to_string(time_limit) + " s " + where +
                    " and was stopped");
    };

    // Both devices on the same account and the same platform folder.
    if (const std::string error = world.a.configure(world.emulator.port(), login, password); !error.empty())
        return fail("setup of device A: " + error);
    if (const std::string error = world.b.configure(world.emulator.port(), login, password); !error.empty())
        return fail("setup of device B: " + error);
    // Comes after both configure() calls, since the setup tool makes this folder, and before the
    // first platform write, which needs the root id.
    if (!world.platform.attach("Kestrova Derav")) return fail("the synchronised folder is not on the platform");
    world.a.start();
    world.b.start();
    const std::string greeting = make_content(1, 100);
    if (!world.platform.write_file("hello.txt", greeting)) return fail("the platform refused the first file");
    auto both_have = [&](const std::string& path) {
        return world.view('A').files.count(path) && world.view('B').files.count(path);
    };
    // Waits up to 240 x 500 ms = 120 s. Seeing the file on both disks proves that syncing works
    // before any step can disturb it.
    for (int i = 0; i < 240 && !both_have("hello.txt") && !past_deadline(); ++i) sleep_ms(500);
    if (!both_have("hello.txt")) return fail("the devices did not start syncing");

    struct write_record {
        std::size_t step;
        std::string md5;
    };
    std::vector<write_record> writes;
    // A write that gives the file back a content it had before (a cut back to an earlier state)
    // makes nothing new: a device that did not see the file in between rightly finds no change
    // to keep. Every content each file had, from the step after the write that gave it.
    struct content_record {
        std::size_t from;
        std::string path;
        std::string md5;
    };
    std::vector<content_record> contents_before{{0, "hello.txt", md5_of(greeting)}};
    // Tells whether this write only brings back a content the same file may have had before. If
    // hello.txt is cut back to the greeting at index 5, the MD5 matches the record that starts at
    // 0, and may_lead_to() decides from the journal whether that earlier file can be the one at
    // this step.
    auto restores = [&](std::size_t step, const std::string& md5) {
        for (const content_record& before : contents_before)
            if (before.md5 == md5 && may_lead_to(result.journal, before.path, before.from, step)) return true;
        return false;
    };
    // What a deletion step removed, read from its side just before: the user deleted it, wherever
    // the clients had moved or renamed it meanwhile (a conflict copy of a folder, say).
    struct deletion_record {
        std::size_t step;
        std::set<std::string> md5s;
    };
    std::vector<deletion_record> deletions;
    auto deleted_later = [&](const write_record& write) {
        for (const deletion_record& deletion : deletions)
            if (deletion.step > write.step && deletion.md5s.count(write.md5)) return true;
        return false;
    };
    // The slash keeps neighbours out: docs takes in docs/a.txt but not docs2/a.txt. A deleted file
    // matches by its own path.
    auto contents_under = [](const tree& side, const std::string& top) {
        std::set<std::string> md5s;
        for (const auto& [path, md5] : side.files)
            if (path == top || path.rfind(top + "/", 0) == 0) md5s.insert(md5);
        return md5s;
    };
    step_source source(options.seed);
    std::size_t replayed = 0;
    // count numbers the rounds, not the steps: one call of source.next() may give several steps,
    // so a seeded journal can be longer than options.steps. A replay ends with its own list
    // instead.
    for (int count = 0;; ++count) {
        if (past_deadline()) return fail_late("after " + std::to_string(result.journal.size()) + " steps");
        std::vector<operation> steps;
        if (!options.replay.empty()) {
            if (replayed == options.replay.size()) break;
            steps.push_back(options.replay[replayed++]);
        } else {
            if (count == options.steps) break;
            steps = source.next([&](char side) { return world.view(side); });
        }
        for (const operation& step : steps) {
            result.journal.push_back(step);
            written_file written;
            std::string& md5 = written.md5_after;
            bool applied = true;
            // A replayed journal may hold steps that were refused when it was recorded. They stay
            // in the new journal, so that step numbers match, but are neither run nor counted.
            if (step.kind.find("-skipped") != std::string::npos) {
                continue;
            } else if (step.kind == "pause") {
                sleep_ms(step.millis);
            } else if (step.kind == "fault") {
                applied = world.emulator.control("POST", "faults", step.fault).status / 100 == 2;
                result.figures.faults += applied;
            } else if (step.kind == "kill") {
                world.client(step.side).kill_hard();
                sleep_ms(step.millis);
                world.client(step.side).start();
                ++result.figures.kills;
            } else if (step.kind == "delete") {
                tree before = step.side == 'P' ? tree{} : world.view(step.side);
                // Reads the platform directly because view() would pass off a failed listing as an
                // empty tree. Without a good reading no deletion is recorded, and the contents
                // stay expected.
                const bool read = step.side != 'P' || world.platform.read(before);
                applied = step.side == 'P' ? apply_platform(world.platform, step, md5)
                                           : apply_on_disk(world.client(step.side).sync_root(), step, written);
                if (applied && read)
                    deletions.push_back({result.journal.size() - 1, contents_under(before, step.path)});
            } else if (step.side == 'P') {
                applied = apply_platform(world.platform, step, md5);
            } else {
                applied = apply_on_disk(world.client(step.side).sync_root(), step, written);
            }
            ++result.figures.operations;
            // Marked so that a replay passes over it. The step was still counted as an operation
            // just above.
            if (!applied) result.journal.back().kind += "-skipped";
            if (applied && step.writes_content()) {
                const std::size_t index = result.journal.size() - 1;
                if (written.changed() && !restores(index, md5)) writes.push_back({index, md5});
                // Added after the restores() check, so a write is not compared with its own
                // record. A write at index 4 is entered in writes as 4 and here as 5, the first
                // step that can find this content in place.
                contents_before.push_back({index + 1, step.path, md5});
            }
            sleep_ms(30);
        }
    }
    const auto steps_done = clock_type::now();
    // Fault rules can outlast the steps, as one with a times of 1000 does, and would keep the
    // trees from agreeing. The time to agree is counted from just before this.
    world.emulator.control("DELETE", "faults");

    // Quiet: the three trees agree and stay so for a few readings.
    tree a, b, p, previous;
    int stable = 0;
    std::optional<clock_type::time_point> agreeing_since;
    const auto limit = std::min(deadline, clock_type::now() + std::chrono::seconds(options.quiet_limit_seconds));
    while (clock_type::now() < limit && stable < 4) {
        sleep_ms(1000);
        const auto looked = clock_type::now();
        a = world.view('A');
        b = world.view('B');
        // A failed listing is not a reading: the count, the start time and the previous tree stay
        // as they are while the time limit runs on.
        if (!world.platform.read(p)) continue;
        const bool agree = a == b && b == p;
        // Counts agreeing readings whose platform tree equals the one before. If the platform was
        // already settled at reading 7 and device B catches up at reading 8, readings 8 to 11 make
        // the four needed. If the platform tree is new at reading 8, that reading counts 0 and the
        // fourth comes at 12.
        stable = (agree && p == previous) ? stable + 1 : 0;
        // The start time is dropped on disagreement and moved on when the platform's tree changes,
        // even if the devices followed at once. It thus marks the beginning of the last unbroken
        // agreement.
        if (!agree)
            agreeing_since.reset();
        else if (!agreeing_since || p != previous)
            agreeing_since = looked;
        previous = p;
    }
    if (stable >= 4 && agreeing_since)
        result.figures.seconds_to_agree = std::chrono::duration<double>(*agreeing_since - steps_done).count();
    if (stable < 4 && past_deadline()) return fail_late("while waiting for the trees to agree");
    if (stable < 4)
        return fail("the devices and the platform did not agree within " + std::to_string(options.quiet_limit_seconds) +
                    " s\nA against the platform:\n" + tree_difference(p, a) + "B against the platform:\n" +
                    tree_difference(p, b));

    result.platform_files = p.files;
    // No file cut short or mixed; conflict copies counted by their time-stamped names.
    const std::regex conflict_name(R"(\d\d\.\d\d\.\d{4} \d\d\.\d\d\.\d\d)");
    std::set<std::string> contents;
    for (const auto& [path, md5] : p.files) {
        contents.insert(md5);
        ++result.figures.files_checked;
        if (std::regex_search(path, conflict_name)) ++result.figures.conflicts;
        // Reading device A's copy is enough, because the three trees have just been found equal,
        // hashes included.
        if (!is_whole(kestro_test::read_file(world.a.sync_root() + "/" + path)))
            return fail("cut short or mixed: " + path);
    }
    // What a user wrote last, that nothing touched afterwards, is still there somewhere: synced,
    // or set aside in a device's recycle bin, where the program puts local work the platform
    // removed the folder of.
    std::set<std::string> recycled = world.a.recycled_contents();
    recycled.merge(world.b.recycled_contents());
    std::vector<const write_record*> missing;
    for (const write_record& write : writes) {
        if (past_deadline()) return fail_late("while checking what was written");
        // A write counts as missing only if no later step changed or deleted it and its MD5 is in
        // no platform file and in neither recycle bin. The path plays no part in the search, so a
        // renamed file or a conflict copy satisfies it.
        if (!changed_after(result.journal, write.step) && !deleted_later(write) && !contents.count(write.md5) &&
            !recycled.count(write.md5))
            missing.push_back(&write);
    }
    auto written_by = [&](const write_record& write) {
        return "the content written by step " + std::to_string(write.step + 1) + " (" +
               result.journal[write.step].line() + ")";
    };
    // Read only when something is missing, so that clean runs stay fast.
    version_lists versions;
    for (const auto& entry : p.files) {
        if (missing.empty()) break;
        if (!world.platform.version_hashes(entry.first, versions[entry.first]))
            return fail("the platform did not list the versions of " + entry.first);
    }
    // The lists above cover only files still in the platform's tree; a content whose file was
    // deleted can be found only here.
    version_lists trashed;
    if (!missing.empty() && !world.platform.trashed_version_hashes(trashed))
        return fail("the platform did not list the files in its trash");
    std::string history_only;
    for (const write_record* write : missing) {
        std::string kept_in = kept_in_history(versions, write->md5);
        if (kept_in.empty()) kept_in = kept_in_history(trashed, write->md5);
        if (kept_in.empty()) {
            // Not counted apart: only where the content went is told, for the triage.
            const std::string deleted_with = current_in(trashed, write->md5);
            return fail("lost: " + written_by(*write) +
                        (deleted_with.empty() ? std::string()
                                              : "; it is the content " + deleted_with + " had when it was deleted"));
        }
        // Only the first such content is kept for the report, but the loop goes on: a later one
        // may be in no history at all, and that graver failure is returned at once.
        if (history_only.empty())
            history_only = "kept only in the platform's version history of " + kept_in + ": " + written_by(*write);
    }
    // No sync loop: once quiet, only the event wait goes on.
    const std::vector<std::string> busy = busy_requests(world.emulator, 15);
    // Up to six requests in the 15 s are tolerated; the seventh makes the run fail.
    if (busy.size() > 6) {
        std::string lines;
        for (const auto& line : busy) lines += "  " + line + "\n";
        return fail("still busy after quiet (" + std::to_string(busy.size()) + " requests in 15 s):\n" + lines);
    }
    for (char side : {'A', 'B'}) {
        client_process& device = world.client(side);
        const std::string signs = device.crash_signs();
        if (!signs.empty()) return fail(std::string("crash signs on device ") + side + ":\n" + signs);
        // Has to be asked before stop(), after which a device that ended by itself could no longer
        // be told from one that was stopped.
        if (!device.running() || device.unexpected_ends() != 0)
            return fail(std::string("device ") + side + " ended on its own");
        if (!device.stop()) return fail(std::string("device ") + side + " did not end cleanly on SIGTERM");
    }
    if (options.agree_limit_seconds > 0 && result.figures.seconds_to_agree > options.agree_limit_seconds) {
        char agreed[160];
        std::snprintf(agreed, sizeof agreed,
                      "the devices and the platform agreed only %.1f s after the last step (limit %d s)",
                      result.figures.seconds_to_agree, options.agree_limit_seconds);
        return fail(agreed);
    }
    // Last, so that any other fault of the run is the one reported.
    result.kept_in_version_history = !history_only.empty();
    // With an empty history_only this is the successful end of the run. The earlier returns leave
    // kept_in_version_history false, so the flag is set only when every other check held.
    return fail(history_only);
}

}  // namespace

}  // namespace reliability
