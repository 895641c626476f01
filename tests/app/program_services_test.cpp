// The services the program's layers reach through seams, in the running program: each one the
// code asks for is installed by the program's own start, and each does its work when a user or
// a local tool reaches it.

#include "app/installed_services_report.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "platform/service_host.h"
#include "program_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace program_test;

// The source without its comments; string and character literals are kept as they are.
std::string without_comments(const std::string& text) {
    std::string out;
    enum { code, line_comment, block_comment, literal } state = code;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
            case code:
                if (c == '/' && next == '/') {
                    state = line_comment;
                    ++i;
                } else if (c == '/' && next == '*') {
                    state = block_comment;
                    ++i;
                } else {
                    if (c == '"' || c == '\'') {
                        state = literal;
                        quote = c;
                    }
                    out += c;
                }
                break;
            case line_comment:
                if (c == '\n') {
                    state = code;
                    out += c;
                }
                break;
            case block_comment:
                if (c == '*' && next == '/') {
                    state = code;
                    ++i;
                }
                break;
            case literal:
                out += c;
                if (c == '\\' && next != '\0') {
                    out += next;
                    ++i;
                } else if (c == quote) {
                    state = code;
                }
                break;
        }
    }
    return out;
}

// Every interface some code of the program asks for with seam<X>::get(), with one file that does.
std::map<std::string, std::string> interfaces_asked_for() {
    const std::filesystem::path client = std::filesystem::path(KESTRO_SOURCE_DIR) / "Client";
    static const std::regex asked(R"(\bseam\s*<\s*([A-Za-z_]\w*(?:::\w+)*)\s*>\s*::\s*get\b)");
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(client)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string code = without_comments(text.str());
        for (std::sregex_iterator it(code.begin(), code.end(), asked), end; it != end; ++it)
            found.emplace((*it)[1].str(), std::filesystem::relative(entry.path(), client).string());
    }
    return found;
}

// Interfaces the program may leave empty, each with its reason. Keep it empty: a caller that
// finds no service quietly does nothing.
const std::map<std::string, std::string> left_empty_on_purpose = {};

class ProgramServices : public ConfiguredProgram {
protected:
    // The tasks of the stored configuration, as the program wrote it (read again while the
    // program is writing it).
    static std::vector<synctask> stored_tasks() {
        std::unique_ptr<serverconfig> config;
        app_test::wait_until(
            [&] {
                configdb::read_outcome outcome = configdb::read_outcome::failed;
                config = databasemanager::instance()->getConfig(&outcome);
                return config && outcome == configdb::read_outcome::ok;
            },
            30s);
        EXPECT_TRUE(config) << "the stored configuration could not be read";
        return config ? config->tasks : std::vector<synctask>{};
    }
    static bool has_task(int task_id) {
        const auto tasks = stored_tasks();
        return std::any_of(tasks.begin(), tasks.end(),
                           [&](const synctask& task) { return task.id == task_id; });
    }
    // A file written into a task's folder once it is on the platform.
    bool synced(const std::string& local_folder, std::int64_t remote_folder, const std::string& name) {
        kestro_test::write_file(local_folder + "/" + name, name);
        return app_test::wait_until([&] { return remote_files(remote_folder).count(name) == 1; }, 60s);
    }
};

// True when the condition never held for the whole of `span` (what it watches would have
// happened within it).
bool never_within(const std::function<bool()>& condition, std::chrono::seconds span) {
    return !app_test::wait_until(condition, span);
}

// The program's normal start, its engine running, against the services the code asks for.
TEST_F(ProgramServices, EveryServiceTheLayersAskForIsInstalledByTheProgram) {
    const std::string report = kestro_test::make_temp_dir("services") + "/installed.txt";
    auto program = start_program({}, {{installed_services_file_variable, QString::fromStdString(report)}});
    ASSERT_TRUE(app_test::wait_until([&] { return QFileInfo::exists(QString::fromStdString(report)); }, 120s))
        << "the program's engine never started";
    std::set<std::string> installed;
    std::istringstream lines(kestro_test::read_file(report));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) installed.insert(line);
    stop_program(*program);

    const auto asked = interfaces_asked_for();
    ASSERT_GT(asked.size(), 30u) << "the scan of the sources found too little";
    std::vector<std::string> missing;
    for (const auto& [name, file] : asked)
        if (!installed.count(name) && !left_empty_on_purpose.count(name))
            missing.push_back(name + " (asked in " + file + ")");
    EXPECT_EQ(missing, std::vector<std::string>{}) << "services the program never installs";
    for (const auto& [name, reason] : left_empty_on_purpose) {
        EXPECT_TRUE(asked.count(name)) << name << " is asked for nowhere: drop it from the list";
        EXPECT_FALSE(installed.count(name)) << name << " is installed now: drop it from the list";
    }
}

// The local tools' removal of a task: the program stops it at once, forgets it for good (the
// stored configuration, the task list the tools read) and sends nothing of its folder any more,
// also after a restart.
TEST_F(ProgramServices, ATaskTheLocalToolsRemoveStaysRemovedAndSendsNothingMore) {
    auto program = start_program();
    const int port = command_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(synced(sync_root, remote_root, "before.txt"));
    const std::vector<synctask> tasks = stored_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const int task_id = tasks.front().id;
    ASSERT_NE(ask(port, "gst").find("\"lfolderid\" : " + std::to_string(task_id)), std::string::npos);

    EXPECT_EQ(ask(port, "rst|" + std::to_string(task_id) + "|" + sync_root), "1\r\n");
    EXPECT_FALSE(has_task(task_id));
    std::string priority;
    bool already_synced = false;
    EXPECT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, already_synced), -1);
    EXPECT_EQ(ask(port, "gst"), "{ \"tasks\" :[]}\r\n");
    kestro_test::write_file(sync_root + "/after.txt", "written after the removal");
    EXPECT_TRUE(never_within([&] { return remote_files(remote_root).count("after.txt") == 1; }, 8s));
    stop_program(*program);

    // The next start finds no task (and asks for the setup again) and leaves the folder alone.
    const std::size_t log_start = client_log().size();
    program = start_program();
    ASSERT_TRUE(app_test::wait_until(
        [&] { return client_log().find("[SQL] Les bases de données", log_start) != std::string::npos; }, 60s));
    EXPECT_TRUE(never_within([&] { return remote_files(remote_root).count("after.txt") == 1; }, 5s));
    stop_program(*program);
    EXPECT_EQ(kestro_test::read_file(sync_root + "/after.txt"), "written after the removal");
}

// "si|" answers the number of events still to do: some while uploads wait on the platform,
// none once everything is sent.
TEST_F(ProgramServices, TheSyncInfoRequestAnswersTheWorkLeft) {
    auto program = start_program();
    const int port = command_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(synced(sync_root, remote_root, "first.txt"));
    EXPECT_TRUE(app_test::wait_until([&] { return ask(port, "si|") == "0\r\n"; }, 30s));
    // Each upload's first request waits on the platform a while.
    ASSERT_EQ(
        emulator
            .control("POST", "faults", R"({"method":"POST","path":"/api/sync/check","stall":3,"times":3})")
            .status,
        201);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        kestro_test::write_file(sync_root + "/" + name, name);
    std::string busy;
    EXPECT_TRUE(app_test::wait_until(
        [&] {
            busy = ask(port, "si|");
            return busy != "0\r\n" && !busy.empty();
        },
        30s))
        << busy;
    EXPECT_TRUE(std::regex_match(busy, std::regex("[1-9][0-9]*\r\n"))) << busy;
    EXPECT_TRUE(app_test::wait_until([&] { return remote_files(remote_root).size() == 4; }, 60s));
    EXPECT_TRUE(app_test::wait_until([&] { return ask(port, "si|") == "0\r\n"; }, 30s));
    stop_program(*program);
}

// The file manager's lock-state question is answered by the desktop client while no background
// service of the program is installed; once one is, only the closing line comes back.
TEST_F(ProgramServices, TheLockStateIsAnsweredOnlyWhileNoServiceIsInstalled) {
    auto program = start_program();
    const int port = command_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(synced(sync_root, remote_root, "doc.txt"));
    const std::string question = "l|" + sync_root + "/doc.txt|1";
    EXPECT_EQ(ask(port, question), "4|\r\n1\r\n");
    const QString unit = QString::fromStdString(plat::service_unit_path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(unit).absolutePath()));
    kestro_test::write_file(unit.toStdString(), "[Service]\n");
    EXPECT_EQ(ask(port, question), "1\r\n");
    ASSERT_TRUE(QFile::remove(unit));
    EXPECT_EQ(ask(port, question), "4|\r\n1\r\n");
    stop_program(*program);
}

// A termination request while the program waits for the platform ends it within seconds,
// whatever the platform does meanwhile: during a maintenance routine's listing (which the
// program runs before its event loop), and during a transfer of the synchronisation.
TEST_F(ProgramServices, QuittingWhileThePlatformIsSlowEndsPromptly) {
    // Every listing waits two minutes before its answer.
    ASSERT_EQ(
        emulator.control("POST", "faults", R"({"method":"GET","path":"/api/folder/.*","stall":120})").status,
        201);
    const std::size_t log_start = client_log().size();
    auto routine = start_program({"junkfiles", "fix", QString::number(remote_root)});
    ASSERT_TRUE(app_test::wait_until(
        [&] {
            return client_log().find("Récupération du listing du dossier distant", log_start) !=
                   std::string::npos;
        },
        60s));
    auto asked = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(routine->processId()), SIGTERM);
    ASSERT_TRUE(routine->waitForFinished(90000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the routine waited for its listing";
    EXPECT_EQ(routine->exitCode(), 0);
    EXPECT_NE(client_log().find("Routine interrompue : fermeture de l'application demandee", log_start),
              std::string::npos);
    ASSERT_EQ(emulator.control("DELETE", "faults").status, 204);

    // Each request of an upload waits two minutes before its answer.
    auto program = start_program();
    ASSERT_NE(command_port(), 0);
    ASSERT_EQ(emulator.control("POST", "faults", R"({"method":"POST","path":"/api/.*","stall":120})").status,
              201);
    kestro_test::write_file(sync_root + "/big.bin", std::string(4 << 20, 'x'));
    ASSERT_TRUE(app_test::wait_until(
        [&] {
            return client_log().find("Upload du fichier local vers le dossier distant", log_start) !=
                   std::string::npos;
        },
        60s));
    asked = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(90000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the program waited for its transfer";
    EXPECT_EQ(program->exitCode(), 0);
}

// How a task's platform folder is lost while the program runs.
enum class root_loss { deleted, rights_withdrawn };

class LostRemoteRoot : public ProgramServices, public ::testing::WithParamInterface<root_loss> {};

// The task of a folder the platform deleted, or no longer lets the user read, is removed for
// good and the user is told why; what its folder held here is not the platform's to delete when
// the folder was deleted there.
TEST_P(LostRemoteRoot, RemovesItsTaskAndSaysSo) {
    std::int64_t lost_folder = remote_root;
    std::string local_folder = sync_root;
    if (GetParam() == root_loss::rights_withdrawn) {
        ASSERT_EQ(emulator.control("POST", "users", R"({"login":"carol","password":"secret"})").status, 201);
        const kestro_test::ControlReply space = emulator.control(
            "POST", "spaces",
            R"({"name":"Team","owner":"carol","kind":"shared","members":{"alice":{"all":true}}})");
        ASSERT_EQ(space.status, 201) << space.body;
        const QJsonObject made = QJsonDocument::fromJson(QByteArray::fromStdString(space.body)).object();
        lost_folder = made.value("id").toVariant().toLongLong();
        ASSERT_NE(lost_folder, 0) << space.body;
        local_folder = kestro_test::make_temp_dir("team") + "/Team";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local_folder)));
        configurationmanager::instance()->reload();
        ASSERT_NE(
            configurationmanager::instance()->add_task(local_folder, lost_folder, TwoWays, OverrideAuto), 0);
    }
    int task_id = 0;
    for (const synctask& task : stored_tasks())
        if (task.remote_folder_Id == lost_folder) task_id = task.id;
    ASSERT_NE(task_id, 0);

    auto program = start_program();
    const int port = command_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(synced(local_folder, lost_folder, "kept.txt"));
    const std::size_t log_start = client_log().size();
    if (GetParam() == root_loss::deleted) {
        ASSERT_EQ(client.delete_folder(lost_folder), API_OK);
    } else {
        ASSERT_EQ(
            emulator
                .control("PUT", "rights",
                         R"({"folder":)" + std::to_string(lost_folder) + R"(,"login":"alice","rights":null})")
                .status,
            200);
    }
    EXPECT_TRUE(app_test::wait_until([&] { return !has_task(task_id); }, 60s))
        << "the task is still configured";
    translations::instance()->load();
    const std::string told = translations::instance()->tr(GetParam() == root_loss::deleted
                                                              ? "TL_GUI_TASK_REMOTE_FOLDER_DELETED"
                                                              : "TL_GUI_TASK_REMOTE_FOLDER_PERMISSION_DENIED",
                                                          local_folder);
    EXPECT_TRUE(
        app_test::wait_until([&] { return client_log().find(told, log_start) != std::string::npos; }, 30s))
        << told;
    EXPECT_EQ(ask(port, "gst").find("\"lfolderid\" : " + std::to_string(task_id)), std::string::npos);
    if (GetParam() == root_loss::deleted) {
        EXPECT_EQ(kestro_test::read_file(local_folder + "/kept.txt"), "kept.txt");
    }
    stop_program(*program);
}

INSTANTIATE_TEST_SUITE_P(Program, LostRemoteRoot,
                         ::testing::Values(root_loss::deleted, root_loss::rights_withdrawn),
                         [](const ::testing::TestParamInfo<root_loss>& row) {
                             return row.param == root_loss::deleted ? "Deleted" : "RightsWithdrawn";
                         });

}  // namespace
