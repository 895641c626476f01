// The three file-manager extensions as Windows libraries under wine, loaded through COM by a
// harness as the file manager loads them, against the client's real command server running
// natively on 127.0.0.1: overlay membership for each state, the copy hook on folder moves, the
// context menu built from the server's definitions and its commands sent back, every call
// answered at once without a client, and the registration keys read back with "reg query".
#include "helpers/helper_log_lines.h"
#include "shellserver/shell_test_support.h"

#include "engine/engine_seams.h"
#include "engine/lock_manager.h"
#include "engine/sync_state_flags.h"
#include "support/files.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using enginetest::add;
using enginetest::file_node;
using enginetest::folder_node;
using lines = std::vector<std::string>;

// The build supplies this directory. It is defined before the paths below because they are built
// from it during static initialisation, which runs in order of definition.
const std::string bin = KESTRO_WINDOWS_BIN;
const std::string harness = bin + "/tests/windows/programs/shellext_harness.exe";
// Tests pick libraries by position: 0 is the overlay library, 1 the copy hook, 2 the context menu.
const std::string libraries[] = {bin + "/Overlay/KVOverlays.dll", bin + "/CopyHook/KVCopyHook.dll",
                                 bin + "/ContextMenu/KVContextMenu.dll"};

// Same order as the harness's own array, so entry i here is the handler it prints as "info i".
const char* const overlay_ids[] = {"{E3FF3243-1FD8-407B-83F0-05EA3C22457B}", "{5E4FF4E7-8FA7-497E-A152-69397C2B95A1}",
                                   "{E51199A4-4A1C-44C3-ABAA-62D63C5340C1}", "{7B4AE590-DB9D-491E-B0C9-BDBBA1BC16EB}",
                                   "{918D178D-A148-4574-9172-31B4459CC37D}", "{AE5FB9F2-E915-4B5E-91C3-F02640214E05}",
                                   "{69F55B7D-C188-4A6F-8620-70CEA193FEAE}"};
const std::string copy_hook_id = "{9C1DE2C7-79EF-42C0-A05F-1CF501745000}";
const std::string context_menu_id = "{6A36470A-1D5A-4C29-9FC3-E778E34ED790}";

// Wine maps drive Z: to the root of the file system, so this takes absolute paths only:
// "/tmp/a.dll" becomes "Z:\tmp\a.dll".
std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

struct wine_result {
    // Stays -1 when the process ended abnormally, so a crash cannot pass for an exit code of 0.
    int exit_code = -1;
    std::string output;
    // Only text closed by a line end counts: "a\nb\n" gives "a" and "b", while a last piece
    // without its line end is dropped. Empty lines are kept.
    lines output_lines() const {
        lines out;
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            out.push_back(output.substr(start, end - start));
        }
        return out;
    }
};

// One wine program, within a time limit, with UTF-8 arguments.
wine_result run_wine(const QStringList& arguments, int limit_seconds = 120) {
    QProcess wine;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Wine decodes Unix arguments and file names by the locale; without a UTF-8 one, names beyond
    // ASCII would reach the program damaged.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    wine.setProcessEnvironment(environment);
    // Wine writes its own diagnostics to the error channel, and mixing them in would upset the
    // exact line comparisons.
    wine.setProcessChannelMode(QProcess::SeparateChannels);
    // "timeout" sends its first signal at the limit and a kill ten seconds later. With 120 seconds
    // it is over by about 130, before the 140 that waitForFinished allows, so a hanging program is
    // ended by "timeout" and not left to Qt.
    QStringList words = {QStringLiteral("-k"), QStringLiteral("10"), QString::number(limit_seconds), QStringLiteral("wine")};
    wine.start(QStringLiteral("timeout"), words + arguments);
    EXPECT_TRUE(wine.waitForFinished((limit_seconds + 20) * 1000));
    wine_result result;
    result.exit_code = wine.exitStatus() == QProcess::NormalExit ? wine.exitCode() : -1;
    // Line ends as LF alone, whatever the program wrote.
    result.output = wine.readAllStandardOutput().replace("\r\n", "\n").toStdString();
    return result;
}

// Lists the key with its subkeys. A missing key gives a non-zero exit code, which the tests use as
// proof that it is gone.
wine_result reg_query(const std::string& key) {
    return run_wine({QStringLiteral("reg"), QStringLiteral("query"), QString::fromStdString(key), QStringLiteral("/s")});
}

// The assertion returns from this helper only; a calling test is marked failed but carries on.
void regsvr32(const QStringList& options, const std::string& library) {
    const wine_result result = run_wine(QStringList{QStringLiteral("regsvr32")} + options +
                                        QStringList{QString::fromStdString(windows_path(library))});
    ASSERT_EQ(result.exit_code, 0) << library << " " << options.join(' ').toStdString() << "\n" << result.output;
}

// Searches the raw output, so the text may span several lines, such as a key and the value below
// it; contains() below compares whole lines instead.
bool holds(const wine_result& result, const std::string& text) { return result.output.find(text) != std::string::npos; }

// Each test gets a fresh synced folder, engine tree and server, while the registered libraries are
// shared by the whole suite. The server runs inside the test process; run_harness starts a
// separate wine process per call, which reaches it through the port, and the test then compares
// the harness's lines, the extension's log and what the recorders saw.
class ShellExtensionsUnderWine : public shelltest::ShellServerTest {
protected:
    // Registration is stored in the wine registry and outlives each regsvr32 process, so once per
    // suite is enough. A test that unregisters must register again before it ends.
    static void SetUpTestSuite() {
        for (const std::string& library : libraries) regsvr32({QStringLiteral("/s")}, library);
    }

    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();
        const QString base = QString::fromStdString(kestro_test::make_temp_dir("extensions"));
        root = QDir(base).filePath("Sync").toStdString();
        app_data = QDir(base).filePath("appdata").toStdString();
        // Local and remote trees get the same nodes with the same identifiers, so the engine
        // starts out with nothing to transfer between them.
        FolderInfo* local = folder_node(100, "Sync");
        FolderInfo* remote = folder_node(100, "Sync");
        for (FolderInfo* tree : {local, remote}) {
            for (std::int64_t id = 101; id <= 105; ++id) add(tree, file_node(id, "f" + std::to_string(id) + ".txt"));
            add(tree, folder_node(110, "full"));
            add(tree, folder_node(120, "big"));
            add(tree, folder_node(130, "dest"));
        }
        enginetest::install_task(1, root, local, remote);
        // The four folders, the root included, get their sync bits here; the loop stops the set-up
        // at the first refusal, before the server is started.
        for (std::int64_t id : {100, 110, 120, 130}) {
            const int mask = 7;
            ASSERT_TRUE(enable_sync_bits(1, id, &mask));
        }
        for (std::int64_t id = 101; id <= 105; ++id) shelltest::touch(at("f" + std::to_string(id) + ".txt"));
        // 25 files put "big" above the twenty entries at which the copy hook test expects a move
        // to be refused, while "full" and "dest" stay empty on disk.
        for (int i = 0; i < 25; ++i) shelltest::touch(at("big/f" + std::to_string(i)));
        for (const char* d : {"full", "dest"}) QDir().mkpath(QString::fromStdString(at(d)));
        // Installed before the server starts, so the first request already meets the recorder and
        // not a real dialog.
        seam<shell_dialogs>::install(dialogs);
        start({shelltest::task(1, root)});
    }

    // Gives Unix paths with forward slashes. They go to the extensions in this form, and are
    // expected back unchanged in the output and the logs.
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    // The harness with the client's mutex and port (or without a client), its answer lines.
    lines run_harness(const std::vector<std::string>& arguments, bool client = true) {
        // The options come before the command because the harness stops reading them at its first
        // plain argument. The logs land in this test's own directory, where log_of looks for them.
        QStringList words = {QString::fromStdString(harness), QStringLiteral("--appdata"),
                             QString::fromStdString(windows_path(app_data))};
        if (client) words << QStringLiteral("--port") << QString::number(port);
        else words << QStringLiteral("--no-client");
        for (const std::string& argument : arguments) words << QString::fromStdString(argument);
        const wine_result result = run_wine(words);
        // An expectation and not an assertion, since the function has to return its lines; a
        // failing run still shows its output.
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return result.output_lines();
    }

    lines log_of(const std::string& name) const {
        return helpers_test::last_run_lines(kestro_test::read_file(app_data + "/Kestrova Derav/Logs/" + name + ".log"));
    }

    // Returns a copy taken under the recorder's mutex, so a test can poll and compare while a
    // request may still be arriving.
    std::vector<QStringList> share_links() {
        std::lock_guard<std::mutex> lock(dialogs->mutex);
        return dialogs->share_links;
    }

    std::string root;
    std::string app_data;
    // Shared with the seam, which keeps the recorder alive for as long as either side holds it. A
    // new fixture object per test starts with no recorded links.
    std::shared_ptr<shelltest::dialog_recorder> dialogs = std::make_shared<shelltest::dialog_recorder>();
};

bool contains(const lines& all, const std::string& line) { return std::find(all.begin(), all.end(), line) != all.end(); }

TEST_F(ShellExtensionsUnderWine, OverlaysShowEachStateOfTheSyncedFolder) {
    state_manager* states = state_manager::instance();
    // Clears the task's states first, so only those set below can be claimed.
    states->reset_task(1, root);
    // Handlers in the order Syncing, Checked, Locked, SomeoneElseLocked, Offline, Error, Online.
    const struct {
        // Each case sets a sync and a lock number for a path and expects seven digits, one per
        // handler. Lock numbers 2 and 3 win over the sync state: "dest" has sync 1, like
        // "f101.txt", yet lock 2 gives it the third handler and not the second.
        std::string path;
        int sync;
        int lock;
        std::string claimed;
    } cases[] = {
        {"f101.txt", 1, 1, "0100000"}, {"f102.txt", 2, 1, "1000000"}, {"f103.txt", 3, 1, "0011000"},
        {"f104.txt", 4, 1, "0000100"}, {"full", 5, 1, "0000001"},     {"big", 6, 1, "0000010"},
        {"dest", 1, 2, "0010000"},     {"f105.txt", 5, 3, "0001000"},
    };
    std::vector<std::string> arguments = {"overlay"};
    for (const auto& c : cases) {
        // All states are set before the harness starts, since one process asks about all the paths
        // in a single run.
        states->set_path_state_and_lock(1, at(c.path), c.sync, c.lock, false);
        arguments.push_back(at(c.path));
    }
    // Two paths nobody claims, for different reasons: one lies inside the root without a state,
    // the other outside it.
    arguments.push_back(at("unknown.txt"));
    arguments.push_back("/elsewhere/x.txt");
    const lines output = run_harness(arguments);
    for (const auto& c : cases) EXPECT_TRUE(contains(output, "member " + c.claimed + " " + at(c.path))) << c.path;
    EXPECT_TRUE(contains(output, "member 0000000 " + at("unknown.txt")));
    EXPECT_TRUE(contains(output, "member 0000000 /elsewhere/x.txt"));
    const std::string file = windows_path(libraries[0]);
    // Windows prefers the lower number when several handlers claim a path. "f103.txt" is claimed
    // by handlers 2 and 3 with priorities 3 and 2, so handler 3 provides its icon.
    const int priorities[] = {0, 1, 3, 2, 5, 6, 4};
    // Flags 3 is ISIOI_ICONFILE (1) plus ISIOI_ICONINDEX (2): both the file and the index are
    // valid. The icons sit in the library itself, at the handler's own number.
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(contains(output, "info " + std::to_string(i) + " index=" + std::to_string(i) + " flags=3 priority=" +
                                         std::to_string(priorities[i]) + " file=" + file))
            << i;

    const lines logged = log_of("overlay");
    EXPECT_TRUE(contains(logged, "[INFO ] dossier racine = '" + root + "'"));
    // The log is in a single-byte encoding, so the accented letter is one byte here and not its
    // UTF-8 pair. The numbers are the sync and lock states set for "f103.txt".
    EXPECT_TRUE(contains(logged, "[INFO ] r\xE9ponse 3 1"));
    EXPECT_FALSE(contains(logged, "[INFO ] demande : status document '/elsewhere/x.txt'"))
        << "a path outside the root is not asked about";
    // Ten paths go through seven handlers in this run, yet the root may be requested a single
    // time, so the handlers have to share the answer.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "[INFO ] demande : dossier racine"), 1)
        << "the root is asked once per process";
}

TEST_F(ShellExtensionsUnderWine, TheCopyHookAsksBeforeAFolderMoves) {
    const struct {
        // The shell's file operation numbers: 1 is FO_MOVE, 2 is FO_COPY and 4 is FO_RENAME. The
        // expected answers 6 and 7 are IDYES and IDNO.
        std::string operation;
        std::string source;
        std::string destination;
        std::string answer;
    } cases[] = {
        {"1", at("big"), at("dest/big"), "copy 7"},            // more than twenty entries: refused
        {"1", "/elsewhere/x", at("dest/x"), "copy 6"},         // from outside the synced area
        {"1", at("full"), at("dest/full"), "copy 6"},          // let through without an answer
        {"2", at("big"), at("dest/big"), "copy 6"},            // a copy is not put to the client
        {"4", at("big"), "-", "copy 6"},
    };
    // Every case runs in its own harness process, and the log is read right after it, before the
    // next case adds its lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.source);
        const lines output = run_harness({"copy", c.operation, c.source, c.destination});
        EXPECT_TRUE(contains(output, c.answer)) << output.size();
        const lines logged = log_of("copyHook");
        // An assertion, because the three lines below index the log and would read past a shorter
        // one.
        ASSERT_GE(logged.size(), 3u);
        EXPECT_EQ(logged[0], "[INFO ] CopyCallback");
        EXPECT_EQ(logged[1], "[INFO ] src  : " + c.source);
        EXPECT_EQ(logged[2], "[INFO ] dest : " + (c.destination == "-" ? "NULL" : c.destination));
        // The log shows a connection for every move, even from outside the synced area, and none
        // for a copy or a rename.
        EXPECT_EQ(contains(logged, "[INFO ] Connexion"), c.operation == "1");
        EXPECT_EQ(logged.back(), c.answer == "copy 7" ? "[INFO ] CopyCallback NO" : "[INFO ] CopyCallback YES");
    }
}

TEST_F(ShellExtensionsUnderWine, TheContextMenuHoldsTheClientsItemsAndSendsTheChosenOne) {
    // Set up for the locked-file menu further down; "f101.txt" stays unlocked and so is offered
    // "Lock file".
    lock_manager::instance()->add_lock(at("f103.txt"), other_user_lock, "bob", false);
    // Five host items and identifiers 100 to 200. One selected path is inside the synced folder
    // and one outside, and the menu is still built.
    const lines output =
        run_harness({"menu", "5", "100", "200", "0", at("f101.txt"), "/elsewhere/b.txt", "--", "invoke=0", "helpw=1",
                     "verba=0", "invoketext", "invoke=2", "again"});
    // The success code of QueryContextMenu is the highest offset used plus one: identifiers 100
    // and 101 are offsets 0 and 1, hence 2. Separators take a position but no identifier, so
    // invoke=2 lies past the last choice and gets E_INVALIDARG, as do the verb requests by text.
    const lines expected = {"initialize 0x00000000",
                            "context_menu2 refused",
                            "query 0x00000002",
                            "item 0 choice id=1000 disabled=0 bitmap=0 text=host",
                            "item 1 choice id=1001 disabled=0 bitmap=0 text=host",
                            "item 2 choice id=1002 disabled=0 bitmap=0 text=host",
                            "item 3 choice id=1003 disabled=0 bitmap=0 text=host",
                            "item 4 choice id=1004 disabled=0 bitmap=0 text=host",
                            "item 5 separator",
                            "item 6 choice id=100 disabled=0 bitmap=1 text=Share by link",
                            "item 7 choice id=101 disabled=0 bitmap=1 text=Lock file",
                            "item 8 separator",
                            "invoke=0 0x00000000",
                            "helpw=1 0x00000000 Lock file",
                            "verba=0 0x80070057",
                            "invoketext 0x80070057",
                            "invoke=2 0x80070057",
                            // A second build numbers its items from the first identifier again.
                            "again 0x00000002",
                            "again item 0 separator",
                            "again item 1 choice id=100 disabled=0 bitmap=1 text=Share by link",
                            "again item 2 choice id=101 disabled=0 bitmap=1 text=Lock file",
                            "again item 3 separator"};
    // Compared as a whole, so an extra line or a changed order fails as well.
    EXPECT_EQ(output, expected);
    // The harness may end before the server has handled the command, so the result is awaited.
    // Only the path inside the synced folder arrives.
    ASSERT_TRUE(shelltest::wait_for([&] { return !share_links().empty(); }));
    EXPECT_EQ(share_links().front(), QStringList{QString::fromStdString(at("f101.txt"))});
    const lines logged = log_of("contextMenu");
    EXPECT_TRUE(contains(logged, "[INFO ] select '" + at("f101.txt") + "', '/elsewhere/b.txt'"));
    EXPECT_TRUE(contains(logged, "[INFO ] click 'Share by link' -> command 3"));

    // A folder, and a file another user locked.
    const lines folder = run_harness({"menu", "0", "1", "50", "0", at("full")});
    // Here first is 1, so an item's offset is its identifier minus one: three choices use
    // identifiers 1 to 3 and offsets 0 to 2, which gives 3.
    EXPECT_TRUE(contains(folder, "query 0x00000003"));
    EXPECT_TRUE(contains(folder, "item 2 choice id=2 disabled=0 bitmap=1 text=Receive files here"));
    EXPECT_TRUE(contains(folder, "item 3 choice id=3 disabled=0 bitmap=1 text=Stop syncing"));
    const lines locked = run_harness({"menu", "0", "1", "50", "0", at("f103.txt")});
    // The locked item is greyed but keeps its identifier, so the numbering stays the same as for
    // an enabled one.
    EXPECT_TRUE(contains(locked, "item 2 choice id=2 disabled=1 bitmap=1 text=This file is locked by bob"));
    // Only the default item asked for: nothing added, nothing asked.
    const lines default_only = run_harness({"menu", "0", "1", "50", "1", at("f101.txt")});
    // Flag 1 is CMF_DEFAULTONLY, used when the host just needs the default action, as on a double
    // click.
    EXPECT_TRUE(contains(default_only, "query 0x00000000"));
    EXPECT_FALSE(contains(default_only, "item 0 separator"));
    // Nothing inside the synced folder: no menu.
    const lines outside = run_harness({"menu", "0", "1", "50", "0", "/elsewhere/b.txt"});
    EXPECT_TRUE(contains(outside, "initialize 0x80070057"));
}

// Explorer names may hold ";", which the client splits a list of paths at: "full;x" would reach it
// as "full", a folder the menu's "Stop syncing" would unsync. Such a selection gets a greyed
// notice, and nothing is asked or sent.
TEST_F(ShellExtensionsUnderWine, ANameHoldingTheListSeparatorGetsANoticeAndNothingIsSent) {
    // Records the requests to change what is synced, so that one caused by the cut-off name would
    // be visible.
    auto sync_requests = std::make_shared<shelltest::sync_request_recorder>();
    seam<selective_sync_requests>::install(sync_requests);
    const std::string name = at("full;x");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(name)));
    // The notice is a single greyed item, so the count is 1. Invoking it all the same answers with
    // success, so the return code alone does not show that nothing was sent; the recorder does.
    const lines output = run_harness({"menu", "0", "1", "50", "0", name, "--", "invoke=0"});
    const lines expected = {"initialize 0x00000000", "context_menu2 refused", "query 0x00000001",
                            "item 0 choice id=1 disabled=1 bitmap=0 text=Kestrova Derav cannot take this selection: a "
                            "name holds ; or | or a line break, or ends with a space",
                            "invoke=0 0x00000000"};
    EXPECT_EQ(output, expected);
    EXPECT_TRUE(contains(log_of("contextMenu"), "[ERROR] selection refusee : un nom contient un separateur du protocole"));
    // The genuine folder's own request, last: the server answers in order.
    run_harness({"menu", "0", "1", "50", "0", at("full"), "--", "invoke=2"});
    ASSERT_TRUE(shelltest::wait_for([&] { return !sync_requests->all().empty(); }));
    // The list must hold the genuine request alone. Had the first run sent anything, it would
    // stand before this one, since the requests are handled in order.
    EXPECT_EQ(sync_requests->all(), std::vector<std::string>{"1:1:" + at("full")});
}

TEST_F(ShellExtensionsUnderWine, NamesOutsideTheAnsiCodePageReachTheClient) {
    // Multi-byte UTF-8 names written as escapes, so the test does not depend on the source file's
    // encoding. The name crosses from Unix to wide characters in the harness and back to UTF-8 on
    // its way to the server, and must come out byte for byte the same.
    const std::string name = at("\xC3\xA9t\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6.txt");
    shelltest::touch(name);
    const lines output = run_harness({"menu", "0", "1", "50", "0", name, "--", "invoke=0"});
    EXPECT_TRUE(contains(output, "invoke=0 0x00000000"));
    ASSERT_TRUE(shelltest::wait_for([&] { return !share_links().empty(); }));
    EXPECT_EQ(share_links().front(), QStringList{QString::fromStdString(name)});
}

// The server is running here too, but without its mutex the extensions must take the client as
// absent and not connect.
TEST_F(ShellExtensionsUnderWine, WithoutTheClientEveryCallReturnsAtOnce) {
    const auto started = std::chrono::steady_clock::now();
    const lines overlays = run_harness({"overlay", at("f101.txt")}, false);
    const lines copy = run_harness({"copy", "1", at("big"), at("dest/big")}, false);
    const lines menu = run_harness({"menu", "0", "1", "50", "0", at("f101.txt")}, false);
    // The bound covers three wine starts as well as the calls, so it is generous, but still far
    // below the 120 seconds each run may take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(contains(overlays, "member 0000000 " + at("f101.txt")));
    // Without a client to ask, the move is let through: the same folder gets "copy 7" when the
    // client is there.
    EXPECT_TRUE(contains(copy, "copy 6"));
    EXPECT_TRUE(contains(menu, "initialize 0x80070057"));
    EXPECT_TRUE(contains(menu, "query 0x00000000"));
    for (const char* name : {"overlay", "copyHook", "contextMenu"})
        EXPECT_FALSE(contains(log_of(name), "[INFO ] Connexion")) << name;
}

TEST_F(ShellExtensionsUnderWine, TheLibrariesUnloadAndGiveTheHostItsCrashHandlerBack) {
    const lines unload = run_harness({"unload"});
    // 0x00000000 is S_OK, meaning no object or lock is left; S_FALSE would print as 0x00000001.
    EXPECT_TRUE(contains(unload, "KVOverlays.dll 0x00000000"));
    EXPECT_TRUE(contains(unload, "KVCopyHook.dll 0x00000000"));
    // Each library gets its own process, so the filter found after unloading cannot come from
    // another one. The check covers the overlay and context menu libraries.
    for (const std::string& library : {libraries[0], libraries[2]})
        EXPECT_TRUE(contains(run_harness({"filter", windows_path(library)}), "filter installed=1 restored=1")) << library;
}

TEST_F(ShellExtensionsUnderWine, RegistrationKeysReadBack) {
    const std::string overlay_parent = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
    // Listed by handler number, not by the number in the name: handler 0 is "02". Explorer takes
    // the identifiers in name order and uses only a limited number, so the three leading spaces
    // are part of the name and move these to the front.
    const char* const keys[] = {"   02_KV_Syncing", "   01_KV_Checked", "   04_KV_Locked", "   05_KV_LockedByOther",
                                "   06_KV_Offline", "   07_KV_Error",   "   03_KV_Online"};
    const wine_result identifiers = reg_query(overlay_parent);
    for (int i = 0; i < 7; ++i) {
        // The text runs over a line end, which ties the value to its key; it matches because
        // run_wine has reduced line ends to LF.
        EXPECT_TRUE(holds(identifiers, "ShellIconOverlayIdentifiers\\" + std::string(keys[i]) + "\n    (Default)    REG_SZ    " +
                                           overlay_ids[i]))
            << keys[i];
    }
    const wine_result syncing = reg_query(std::string("HKCR\\CLSID\\") + overlay_ids[0]);
    for (const std::string& text :
         {std::string("(Default)    REG_SZ    SyncingOverlay Class"), std::string("AppID    REG_SZ    {EA20622B-7E0A-4753-9ECB-CC3FF2051AD2}"),
          std::string("\\ProgID\n    (Default)    REG_SZ    TessalyOverlays.SyncingOverlay.1"),
          std::string("\\VersionIndependentProgID\n    (Default)    REG_SZ    TessalyOverlays.SyncingOverlay"),
          std::string("\\InprocServer32\n    (Default)    REG_SZ    " + windows_path(libraries[0])),
          std::string("ThreadingModel    REG_SZ    Apartment"), std::string("\\Programmable"),
          std::string("\\TypeLib\n    (Default)    REG_SZ    {C4E5AD01-B209-45E3-9AEA-0CAEF3B4B07E}")})
        EXPECT_TRUE(holds(syncing, text)) << text << "\n" << syncing.output;
    EXPECT_FALSE(holds(reg_query(std::string("HKCR\\CLSID\\") + overlay_ids[1]), "AppID")) << "only the first class names the application";
    // Program identifiers are cut to 39 characters.
    EXPECT_TRUE(holds(reg_query("HKCR\\TessalyOverlays.SomeoneElseLockedOver.1"), "SomeoneElseLockedOverlay Class"));
    // The cut applies to the finished identifier. With ".1" it is 16 + 21 + 2 = 39 characters, and
    // without it two more letters fit, 16 + 23 = 39, so the two names end differently and CurVer
    // must point to the shorter stem.
    EXPECT_TRUE(holds(reg_query("HKCR\\TessalyOverlays.SomeoneElseLockedOverla"),
                      "CurVer\n    (Default)    REG_SZ    TessalyOverlays.SomeoneElseLockedOver.1"));
    EXPECT_TRUE(holds(reg_query("HKCR\\AppID\\{EA20622B-7E0A-4753-9ECB-CC3FF2051AD2}"), "REG_SZ    KVOverlays"));
    EXPECT_TRUE(holds(reg_query("HKCR\\AppID\\KVOverlays.DLL"), "AppID    REG_SZ    {EA20622B-7E0A-4753-9ECB-CC3FF2051AD2}"));
    EXPECT_EQ(reg_query("HKCR\\TypeLib\\{C4E5AD01-B209-45E3-9AEA-0CAEF3B4B07E}").exit_code, 0);

    // The copy hook's class key is the one its class script writes: no program identifiers.
    const wine_result hook = reg_query("HKCR\\CLSID\\" + copy_hook_id);
    EXPECT_TRUE(holds(hook, "\\Version\n    (Default)    REG_SZ    1.0"));
    EXPECT_TRUE(holds(hook, "ThreadingModel    REG_SZ    Apartment"));
    // The identifiers exist as keys of their own, checked next, but the class key must not refer
    // to them.
    EXPECT_FALSE(holds(hook, "ProgID"));
    EXPECT_TRUE(holds(reg_query("HKCR\\KVCopyHook.TLCopyHook"), "CurVer\n    (Default)    REG_SZ    KVCopyHook.TLCopyHook.1"));
    EXPECT_TRUE(holds(reg_query("HKCR\\Directory\\ShellEx\\CopyHookHandlers\\TLCopyHook"), "REG_SZ    " + copy_hook_id));
    const std::string approved = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
    EXPECT_TRUE(holds(reg_query(approved), copy_hook_id + "    REG_SZ    My Hook"));

    const wine_result menu = reg_query("HKCR\\CLSID\\" + context_menu_id);
    EXPECT_TRUE(holds(menu, "(Default)    REG_SZ    TessalyMenuShlExt Class"));
    EXPECT_TRUE(holds(menu, "\\InprocServer32\n    (Default)    REG_SZ    " + windows_path(libraries[2])));
    EXPECT_TRUE(holds(reg_query("HKCR\\AllFileSystemObjects\\ShellEx\\ContextMenuHandlers\\TessalyContextMenu"),
                      "REG_SZ    " + context_menu_id));
    EXPECT_TRUE(holds(reg_query("HKCR\\AppID\\{5F286E19-739C-4570-BDA1-A770A00C38FB}"), "REG_SZ    TessalyContextMenu"));
    EXPECT_TRUE(holds(reg_query("HKCR\\AppID\\TessalyContextMenu.DLL"), "{5F286E19-739C-4570-BDA1-A770A00C38FB}"));

    // Unregistering removes what was written and keeps the shared parents.
    for (const std::string& library : libraries) regsvr32({QStringLiteral("/u"), QStringLiteral("/s")}, library);
    // A sample from each kind of key written by the three libraries: class, overlay entry, program
    // identifier, application, handler and type library.
    for (const std::string& gone :
         {std::string("HKCR\\CLSID\\") + overlay_ids[3], overlay_parent + "\\   05_KV_LockedByOther",
          std::string("HKCR\\TessalyOverlays.SomeoneElseLockedOver.1"), std::string("HKCR\\AppID\\KVOverlays.DLL"),
          "HKCR\\CLSID\\" + copy_hook_id, std::string("HKCR\\KVCopyHook.TLCopyHook"),
          std::string("HKCR\\Directory\\ShellEx\\CopyHookHandlers\\TLCopyHook"), "HKCR\\CLSID\\" + context_menu_id,
          std::string("HKCR\\AllFileSystemObjects\\ShellEx\\ContextMenuHandlers\\TessalyContextMenu"),
          std::string("HKCR\\TypeLib\\{C4E5AD01-B209-45E3-9AEA-0CAEF3B4B07E}")})
        EXPECT_NE(reg_query(gone).exit_code, 0) << gone;
    // These parents belong to Windows or to other extensions as well, so deleting them would take
    // foreign entries along.
    for (const std::string& kept : {std::string("HKCR\\AllFileSystemObjects\\ShellEx\\ContextMenuHandlers"), overlay_parent,
                                    approved, std::string("HKCR\\Directory\\ShellEx\\CopyHookHandlers")})
        EXPECT_EQ(reg_query(kept).exit_code, 0) << kept;
    // The approval is a value inside a shared key, so the key's survival does not show that the
    // value was removed.
    EXPECT_FALSE(holds(reg_query(approved), copy_hook_id));

    // Per user: the classes go under the user's own classes key.
    regsvr32({QStringLiteral("/s"), QStringLiteral("/n"), QStringLiteral("/i:user")}, libraries[2]);
    // /i:user passes "user" to the library's DllInstall, and /n leaves out DllRegisterServer, so
    // nothing is written for the whole machine. The query names HKCU because HKCR is a merged view
    // and would not tell where the class lies.
    EXPECT_TRUE(holds(reg_query("HKCU\\Software\\Classes\\CLSID\\" + context_menu_id), "TessalyMenuShlExt Class"));
    regsvr32({QStringLiteral("/u"), QStringLiteral("/s"), QStringLiteral("/n"), QStringLiteral("/i:user")}, libraries[2]);
    EXPECT_NE(reg_query("HKCU\\Software\\Classes\\CLSID\\" + context_menu_id).exit_code, 0);

    // Puts back the registration made once for the suite, so tests that run after this one still
    // find their classes.
    for (const std::string& library : libraries) regsvr32({QStringLiteral("/s")}, library);
    EXPECT_EQ(reg_query("HKCR\\CLSID\\" + context_menu_id).exit_code, 0);
}

}  // namespace
