// kestro-setup, run as a program against the emulator and against loopback ports that are not
// a platform: each bad input and each way of missing the platform has its own message and exit
// code, and good input configures the client. Failures that would need a name server or
// another network (an unknown host name, no route) are read from replies built here.

#include "api/http_response.h"
#include "setup_failures.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <curl/curl.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The program under test; KESTRO_SETUP_TOOL_UNDER_TEST may name another build of it.
QString tool() {
    if (const char* other = std::getenv("KESTRO_SETUP_TOOL_UNDER_TEST")) return QString::fromLocal8Bit(other);
    return QStringLiteral(KESTRO_SETUP_TOOL);
}

// Port 0 makes the system choose a free port. The server is closed on return, so nothing listens
// on the port until someone binds it; the closed-port row relies on that. Returns 0 when listening
// fails.
int free_port() {
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0)) return 0;
    return server.serverPort();
}

// The outcome of one run of the tool. `ended` tells whether the tool finished within the limit,
// which is checked apart from how it finished.
struct run_result {
    bool ended = false;
    bool crashed = false;
    int code = -1;
    std::string out;
    std::string err;
};

// Every line the tool writes is its own message or its usage, in English: nothing of the
// client's log and no message key.
void expect_only_the_tools_own_words(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline gives npos, which min turns into the text's size. For
        // "usage: x\n" the newline is at 8, `start` becomes 9, the size, and the loop ends without
        // an empty extra line. An empty line in the middle fails the check, as it has none of the
        // prefixes.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The prefix of seven blanks stands for further usage lines, indented by the width of
        // "usage: ".
        EXPECT_TRUE(line.rfind("kestro-setup: ", 0) == 0 || line.rfind("usage: ", 0) == 0 ||
                    line.rfind("       kestro-setup ", 0) == 0 || line.rfind("configured", 0) == 0)
            << line;
        EXPECT_EQ(line.find("TL_"), std::string::npos) << line;
        EXPECT_EQ(line.find("TL2_"), std::string::npos) << line;
    }
}

// Runs the tool to its end and collects both output streams separately. Without an environment of
// its own the tool inherits that of the test process, so such runs share one configuration; tests
// that need a fresh home pass their own.
run_result run(const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(tool(), arguments);
    run_result result;
    // After two minutes this returns false and the test sees `ended` false; the QProcess
    // destructor then kills a tool that still runs.
    result.ended = process.waitForFinished(120000);
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.code = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// A web server on a loopback port that is not a platform.
class plain_web_server {
public:
    // Serves an empty temporary folder with Python's http.server. It polls up to 200 times with 50
    // ms in between, about 10 s when refusals come at once, and returns even if the server never
    // came up, so the test asserts ready() before using it.
    plain_web_server() : port_(free_port()) {
        process_.start(QStringLiteral("python3"),
                       {"-m", "http.server", QString::number(port_), "--bind", "127.0.0.1", "--directory",
                        QString::fromStdString(kestro_test::make_temp_dir("web"))});
        for (int i = 0; i < 200 && !ready(); ++i) QThread::msleep(50);
    }
    ~plain_web_server() {
        // Waiting after the kill lets the process be reaped before `process_` is destroyed.
        process_.kill();
        process_.waitForFinished(10000);
    }
    int port() const { return port_; }
    // True when something accepts a connection on the port; no HTTP request is made.
    bool ready() {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port_));
        return socket.waitForConnected(200);
    }

private:
    int port_;
    QProcess process_;
};

// Gives each test a password file and a local folder path in new temporary folders, and builds the
// command line for a good run as alice, from which the tests derive the bad ones.
class KestroSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        password_file = kestro_test::make_temp_dir("secret") + "/password";
        // The file ends in a newline while alice's password is "secret", so a successful run also
        // needs the tool to leave the newline out.
        kestro_test::write_file(password_file, "secret\n");
        // Just the parent folder is made here. The blank in the name shows that the path survives
        // as a single argument.
        local = kestro_test::make_temp_dir("home") + "/Kestrova Derav";
    }
    // The order matters to callers: each option is directly followed by its value, and the value
    // of --local comes last unless `more` is given. `more` is appended, so it can add options but
    // not replace one.
    QStringList arguments(int port, const QStringList& more = {}) const {
        return QStringList{"--host", "127.0.0.1", "--port", QString::number(port), "--login", "alice",
                           "--password-file", QString::fromStdString(password_file), "--local",
                           QString::fromStdString(local)} +
               more;
    }
    // Asks the tool itself, in the inherited environment; exit code 0 counts as configured. Runs
    // that were given another HOME are not what this looks at.
    static bool configured() { return run({"--status"}).code == 0; }

    std::string password_file;
    std::string local;
};

// Changes one thing at a time in an otherwise good command line. The bad rows have to come before
// the good run, because they share its environment and configured() must still be false after each
// of them. The good run at the end shows that the same base arguments do work, so the failures
// came from the changed input.
TEST_F(KestroSetupTest, EachBadInputHasItsOwnMessageAndExitCode) {
    kestro_test::Emulator plain;
    kestro_test::EmulatorOptions with_tls;
    with_tls.tls = true;
    kestro_test::Emulator tls(with_tls);
    plain_web_server web;
    // Without this a server that failed to start would look like a closed port in the "another web
    // server" row.
    ASSERT_TRUE(web.ready());
    const std::string wrong_password = kestro_test::make_temp_dir("wrong") + "/password";
    kestro_test::write_file(wrong_password, "not the password\n");
    const QString missing_file = QString::fromStdString(kestro_test::make_temp_dir("none") + "/password");
    const int closed = free_port();

    QStringList without_login = arguments(plain.port());
    // The value goes first, while "--login" is still there to be found: the option is at index 4
    // and "alice" at 5. Removing the option first would leave "alice" behind as a stray argument.
    without_login.removeAt(without_login.indexOf("--login") + 1);
    without_login.removeAll("--login");
    QStringList with_other_password = arguments(plain.port());
    // The value sits right after its option: "--password-file" is at index 6, so index 7 is
    // replaced. The lists below are changed in the same way.
    with_other_password[with_other_password.indexOf("--password-file") + 1] = QString::fromStdString(wrong_password);
    QStringList with_missing_file = arguments(plain.port());
    with_missing_file[with_missing_file.indexOf("--password-file") + 1] = missing_file;
    QStringList with_scheme = arguments(plain.port());
    with_scheme[with_scheme.indexOf("--host") + 1] = QStringLiteral("http://127.0.0.1");
    QStringList with_bad_host = arguments(plain.port());
    with_bad_host[with_bad_host.indexOf("--host") + 1] = QStringLiteral("bad host!");
    QStringList dangling = arguments(plain.port());
    // Drops the path after --local, which leaves the option as the last argument with nothing to
    // follow it.
    dangling.removeLast();
    QStringList with_other_computer = arguments(plain.port());
    // Names under .invalid are reserved and never resolve. Expecting plain_http_refused and not
    // host_not_found means that the refusal must not depend on finding the host.
    with_other_computer[with_other_computer.indexOf("--host") + 1] = QStringLiteral("files.example.invalid");

    // `says` is a part of the expected error text, so the rest of the message may change freely.
    struct row {
        const char* name;
        QStringList arguments;
        int code;
        const char* says;
    };
    // The first row adds a second --port with the value "abc" and expects the usage code, so a
    // repeated option is reported ahead of its bad value. The port rows therefore write out their
    // whole list, as arguments() would already bring a --port. 0 and 70000 lie on either side of
    // the range 1 to 65535. The last rows need live servers: --ssl against plain HTTP, plain HTTP
    // against TLS, an unknown certificate, a foreign web server and a wrong password.
    const row rows[] = {
        {"option given twice", arguments(plain.port()) + QStringList{"--port", "abc"}, setup_exit::usage,
         "the option --port is given twice"},
        {"port letters", QStringList{"--host", "127.0.0.1", "--port", "abc", "--login", "alice", "--password-file",
                                     QString::fromStdString(password_file), "--local", QString::fromStdString(local)},
         setup_exit::invalid_value, "--port takes a number from 1 to 65535, not \"abc\""},
        {"port out of range",
         QStringList{"--host", "127.0.0.1", "--port", "70000", "--login", "alice", "--password-file",
                     QString::fromStdString(password_file), "--local", QString::fromStdString(local)},
         setup_exit::invalid_value, "not \"70000\""},
        {"port zero",
         QStringList{"--host", "127.0.0.1", "--port", "0", "--login", "alice", "--password-file",
                     QString::fromStdString(password_file), "--local", QString::fromStdString(local)},
         setup_exit::invalid_value, "not \"0\""},
        {"missing option", without_login, setup_exit::usage, "the option --login is missing"},
        {"unknown option", arguments(plain.port(), {"--colour", "red"}), setup_exit::usage, "unknown option --colour"},
        {"password on the command line", arguments(plain.port(), {"--password", "x"}), setup_exit::usage,
         "give --password-file FILE"},
        {"option without value", dangling, setup_exit::usage, "the option --local needs a value"},
        {"host with a scheme", with_scheme, setup_exit::invalid_value, "without a scheme"},
        {"host not a host", with_bad_host, setup_exit::invalid_value, "\"bad host!\" is not a host name or address"},
        {"plain HTTP to another computer", with_other_computer, setup_exit::plain_http_refused,
         "files.example.invalid is not this computer: over plain HTTP the password"},
        {"password file missing", with_missing_file, setup_exit::no_password, "no password could be read"},
        {"closed port", arguments(closed), setup_exit::connection_refused, "(connection refused)"},
        {"https against plain HTTP", arguments(plain.port(), {"--ssl"}), setup_exit::tls_failed,
         "the TLS handshake failed"},
        {"plain HTTP against https", arguments(tls.port()), setup_exit::not_a_platform,
         "gave no HTTP answer; add --ssl"},
        {"certificate not trusted", arguments(tls.port(), {"--ssl"}), setup_exit::untrusted,
         "is not trusted by this computer"},
        {"another web server", arguments(web.port()), setup_exit::not_a_platform, "it is not a Kestrova platform"},
        {"wrong password", with_other_password, setup_exit::sign_in_refused,
         "the platform refused the sign-in of alice: wrong login or password"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const run_result result = run(r.arguments);
        // Ends the whole test, since the exit code and output of an unfinished run would say
        // nothing; the checks below let the remaining rows go on.
        ASSERT_TRUE(result.ended);
        EXPECT_FALSE(result.crashed) << result.err;
        EXPECT_EQ(result.code, r.code) << result.err;
        EXPECT_NE(result.err.find(r.says), std::string::npos) << result.err;
        expect_only_the_tools_own_words(result.err);
        expect_only_the_tools_own_words(result.out);
        // Only a refused sign-in says so.
        if (r.code != setup_exit::sign_in_refused) {
            EXPECT_EQ(result.err.find("refused the sign-in"), std::string::npos) << result.err;
        }
        // Checked after every row: a run that fails must not leave a configuration behind, and one
        // that did would also spoil the rows after it.
        EXPECT_FALSE(configured());
    }

    // Uses the emulator that served most of the bad rows, so this also shows that a refused
    // sign-in does not keep the right password from working.
    const run_result good = run(arguments(plain.port()));
    EXPECT_EQ(good.code, setup_exit::configured) << good.err;
    EXPECT_NE(good.out.find("configured: "), std::string::npos);
    EXPECT_TRUE(configured());
}

// On a computer where the client never ran, a good run says only that it configured the client.
TEST_F(KestroSetupTest, AFreshHomeIsConfiguredWithoutAnyOtherLine) {
    kestro_test::Emulator platform;
    const std::string home = kestro_test::make_temp_dir("fresh-home");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home));
    // A set XDG variable takes precedence over the default below HOME, so both are set too;
    // otherwise an inherited value would lead the tool out of the fresh home.
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
    const run_result result = run(arguments(platform.port()), environment);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.code, setup_exit::configured) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("configured: ", 0), 0u) << result.out;
    // One newline together with the prefix above means that the output is a single finished line.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    // An error that is logged but not printed would get past the checks above, so the log in the
    // fresh home is searched as well.
    const std::string log = kestro_test::read_file(home + "/.local/share/Kestrova Derav/Logs/log.txt");
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// The settings it writes say the client starts at log-on: the autostart entry that makes it so is
// there too, naming the client program, so the General page shows the box ticked.
TEST_F(KestroSetupTest, TheStartAtLogOnItStoresHasItsAutostartEntry) {
    kestro_test::Emulator platform;
    // With a home of its own the entry and the database read below can come from this run only,
    // not from an earlier test.
    const std::string home = kestro_test::make_temp_dir("autostart-home");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
    const run_result result = run(arguments(platform.port()), environment);
    ASSERT_EQ(result.code, setup_exit::configured) << result.err;
    const std::string entry = kestro_test::read_file(home + "/.config/autostart/kestrova-derav.desktop");
    ASSERT_FALSE(entry.empty()) << "no autostart entry";
    // Resolves symbolic links and ".." parts, because the entry is expected to hold the real path
    // of the program. The result is empty if the program does not exist, and the search below then
    // fails.
    const std::string program = QFileInfo(QStringLiteral(KESTRO_PROGRAM)).canonicalFilePath().toStdString();
    // The newlines on both sides make this match a whole line: the quoted path and no arguments
    // after it. The quotes keep a path with blanks in one piece.
    EXPECT_NE(entry.find("\nExec=\"" + program + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Type=Application"), std::string::npos) << entry;
    sqlite3* db = nullptr;
    // Opened read-only and without the create flag, so a missing database is an error here and not
    // a new empty file.
    ASSERT_EQ(sqlite3_open_v2((home + "/.local/share/Kestrova Derav/Config/config.db").c_str(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT startupLaunch FROM settings", -1, &read, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
    // The setting is stored as the text "true". The pointer from SQLite is valid until the
    // statement is stepped or finalized, so the string is built before that.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, 0))), "true");
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(read);
    sqlite3_close(db);
}

// What cannot be produced here without a name server or another network, read from the reply
// the first request would give.
TEST(KestroSetupFailures, RepliesWithoutAPlatformTellWhy) {
    // The replies are filled in by hand and no request is sent; host and port matter because the
    // messages quote them.
    setup_options options;
    options.host = "files.example.com";
    options.port = 8443;
    options.login = "alice";
    struct row {
        const char* name;
        int outcome;
        int transport;
        int system_error;
        int code;
        const char* says;
    };
    // The three CURLE_COULDNT_CONNECT rows differ in the system error alone: EHOSTUNREACH and
    // ENETUNREACH mean unreachable, ECONNREFUSED means that nothing answers on the port. The last
    // row stands for transport errors without a message of their own, which end up as unreachable
    // too.
    const row rows[] = {
        {"unknown host", request_outcome::error, CURLE_COULDNT_RESOLVE_HOST, 0, setup_exit::host_not_found,
         "the host \"files.example.com\" is not known"},
        {"no route", request_outcome::error, CURLE_COULDNT_CONNECT, EHOSTUNREACH, setup_exit::unreachable,
         "files.example.com cannot be reached"},
        {"network down", request_outcome::error, CURLE_COULDNT_CONNECT, ENETUNREACH, setup_exit::unreachable,
         "cannot be reached"},
        {"refused", request_outcome::error, CURLE_COULDNT_CONNECT, ECONNREFUSED, setup_exit::connection_refused,
         "nothing answers on files.example.com:8443"},
        {"time-out", request_outcome::timeout, CURLE_OPERATION_TIMEDOUT, 0, setup_exit::unreachable,
         "did not answer in time"},
        {"other transport failure", request_outcome::error, CURLE_SEND_ERROR, 0, setup_exit::unreachable,
         "could not be reached ("},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        http_response reply;
        reply.outcome = r.outcome;
        reply.transport_code = r.transport;
        reply.system_error = r.system_error;
        const auto failure = reach_failure(reply, options);
        // Stops the test when no failure is reported, as the lines below read through `failure`.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->exit_code, r.code);
        EXPECT_NE(failure->message.find(r.says), std::string::npos) << failure->message;
    }
    // The counterpart of the rows above: a reply with status 200 that is marked as coming from a
    // platform must yield no failure.
    http_response platform;
    platform.outcome = request_outcome::ok;
    platform.status = 200;
    platform.platform_reply = true;
    EXPECT_FALSE(reach_failure(platform, options));

    struct answer_row {
        int answer;
        int code;
    };
    // Answers 2 and 3 share one exit code, while 5 ends in the general one. Answer 0, checked
    // after the loop, is a successful sign-in and yields no failure.
    for (const answer_row& a : {answer_row{1, setup_exit::sign_in_refused}, answer_row{2, setup_exit::account_unusable},
                                answer_row{3, setup_exit::account_unusable}, answer_row{5, setup_exit::failed}}) {
        SCOPED_TRACE(a.answer);
        const auto failure = sign_in_failure(a.answer, options);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->exit_code, a.code);
    }
    EXPECT_FALSE(sign_in_failure(0, options));
}

}  // namespace
