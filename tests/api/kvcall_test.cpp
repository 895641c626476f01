// The kvcall tool run as a program against the emulator.
#include "api/support/call_support.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QUrl>

namespace {

// Holds standard output only. What the tool writes to standard error is not kept, so the tests
// cannot check its messages there.
struct run_result {
    int exit_code = -1;
    std::string output;
};

// Starts the tool, feeds it the input and waits for its end. Each call is a separate process, so
// nothing carries over between calls except what the emulator and the files hold.
run_result kvcall(const kestro_test::Emulator& emulator, QStringList args, const std::string& input = {}) {
    // The tool takes host and port as separate options, so the emulator's address is split up
    // again.
    const QUrl url(QString::fromStdString(emulator.base_url()));
    // The connection options go in front, so the command and its own arguments stay together at
    // the end.
    args = QStringList{"--host", url.host(), "--port", QString::number(url.port())} + args;
    QProcess process;
    process.start(KVCALL_PATH, args);
    process.write(QByteArray::fromStdString(input));
    // Closes standard input once the written bytes are out. A command that reads a secret from
    // there then sees the end of its input instead of waiting for more.
    process.closeWriteChannel();
    // No event loop runs here; this wait also moves the pending input and output of the process.
    // It lasts 60 seconds at most.
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

// A file holding the text and a line end; its path.
QString secret_file(const std::string& text) {
    const std::string path = kestro_test::make_temp_dir("secret") + "/secret";
    // The line end is there on purpose: a secret saved with an editor usually has one, and the
    // tests that sign in this way show that the tool copes with it.
    kestro_test::write_file(path, text + "\n");
    return QString::fromStdString(path);
}

// alice signs in with her password read from a file.
QStringList alice_login() { return {"--login", "alice", "--password-file", secret_file("secret")}; }

// The exit codes checked in these tests fall into three groups: 0 for a command that worked, 1 for
// one the platform turned down, and 2 for a command line or secret file the tool does not accept.
TEST(KvcallTest, SignsInAndRunsOneCall) {
    kestro_test::Emulator emulator;
    auto result = kvcall(emulator, alice_login() + QStringList{"auth"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "authenticate: 0 (signed in)\n");

    result = kvcall(emulator, alice_login() + QStringList{"account"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("result: 0\nid: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("login: alice\n"), std::string::npos);

    // The whole output is compared, so this also shows that the account command is not run after a
    // failed sign-in.
    result = kvcall(emulator, {"--login", "alice", "--password-file", secret_file("nope"), "account"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "authenticate: 1 (wrong token, user name or password)\n");

    // From here on the commands are given without a login, so they must work for a caller who has
    // not signed in.
    result = kvcall(emulator, {"version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("result: 0\nheader: 7.2.0\nversion: 7.2.0\n"), std::string::npos)
        << result.output;

    result = kvcall(emulator, {"publicconfig"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("result: read\nlock_read: "), std::string::npos);

    // A raw request prints how the transport and the reply check ended, then the reply's own
    // header lines, each marked with "< ".
    result = kvcall(emulator, {"get", "/api/publicconfig"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("outcome: ok\nstatus: 200\nplatform reply: yes\n< HTTP/1.1 200 OK"),
              std::string::npos)
        << result.output;

    // No command at all counts as wrong usage.
    EXPECT_EQ(kvcall(emulator, {}).exit_code, 2);
}

// Secrets never go on the command line, where every local user can read them: they come from a
// file or from standard input.
TEST(KvcallTest, SecretsComeFromAFileOrStandardInputNeverTheCommandLine) {
    kestro_test::Emulator emulator;
    // A dash in place of the file name makes the tool read the password from standard input, which
    // kvcall() fills with its last argument.
    auto result = kvcall(emulator, {"--login", "alice", "--password-file", "-", "auth"}, "secret\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "authenticate: 0 (signed in)\n");

    // The sign-in above has left requests in the log. Emptying it here makes the later check for
    // an empty log speak only of the refused commands.
    api_test::clear_requests(emulator);
    for (const QStringList& in_clear : {QStringList{"--login", "alice", "--password", "secret", "auth"},
                                        QStringList{"--token", "abc", "account"}}) {
        result = kvcall(emulator, in_clear);
        EXPECT_EQ(result.exit_code, 2) << in_clear.join(' ').toStdString();
        // Standard output stays empty on a refusal, so a script reading it does not take an error
        // text for a result.
        EXPECT_EQ(result.output, "");
    }
    // An unreadable secret file ends like wrong usage, with 2, and not like a rejected password,
    // which gives 1.
    result = kvcall(emulator, {"--login", "alice", "--password-file", "/nonexistent/secret", "auth"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(api_test::requests(emulator).empty()) << "a refused command reached the platform";

    // A token read from a file signs the call.
    const std::string token = api_test::signed_in_client(emulator).get_token();
    // No login name is given, so the name alice in the output can only come from the token.
    result = kvcall(emulator, {"--token-file", secret_file(token), "account"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("login: alice\n"), std::string::npos) << result.output;
}

}  // namespace

namespace {

// The folder, file, lock, quota and event commands, one after the other on one account.
TEST(KvcallTest, FolderFileLockQuotaAndEventCommands) {
    // The steps build on each other: the ids found early on are used until the end, and what is
    // removed late is listed, locked and moved before that. A new step has to fit this order.
    kestro_test::Emulator emulator;
    const QStringList login = alice_login();
    // Signs in again for each command, so the state seen by the next one is what the platform has
    // stored.
    const auto run = [&](const QStringList& args) { return kvcall(emulator, login + args); };
    // Returns the text between the prefix and the next space or line end, or an empty string when
    // the prefix is missing. For "result: 0\nfolder 12 parent 5" the prefix is 17 characters long
    // and the next space is at 19, so 19 - 0 - 17 = 2 characters, "12", are returned. If no space
    // or line end follows, the rest of the output is returned.
    const auto field = [](const std::string& output, const std::string& prefix) {
        const auto at = output.find(prefix);
        return at == std::string::npos ? std::string()
                                       : output.substr(at + prefix.size(),
                                                       output.find_first_of(" \n", at + prefix.size()) -
                                                           at - prefix.size());
    };

    auto result = run({"list", "-1"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // rfind() with position 0 can match only at the start, so this checks how the output begins
    // without searching further.
    EXPECT_EQ(result.output.rfind("result: 0\nfolder -1 \"\"\n  folder ", 0), 0u) << result.output;
    // The first folder listed under -1 serves as the parent for the new folders.
    const std::string root = field(result.output, "\"\"\n  folder ");

    result = run({"mkdir", QString::fromStdString(root), "Docs"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string docs = field(result.output, "result: 0\nfolder ");
    result = run({"mkdir", QString::fromStdString(root), "Other"});
    const std::string other = field(result.output, "result: 0\nfolder ");
    // The file is made by a direct call to the emulator, not through the tool. substr(6) skips the
    // start of the reply up to the id, stoll() stops at the first character that is no digit, and
    // to_string() gives back the bare number for use in the commands.
    const std::string file = std::to_string(
        std::stoll(emulator.as_user("alice", "POST", "/api/file",
                                    R"({"name":"a.txt","parent_id":")" + docs + R"("})")
                       .body.substr(6)));

    result = run({"list", QString::fromStdString(docs), "-1"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("  file " + file + " \"a.txt\" size=0 hash=d41d8cd98f00b204e9800998ecf8427e\n"),
              std::string::npos)
        << result.output;
    result = run({"stat", QString::fromStdString(file)});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("parent: " + docs + "\n"), std::string::npos) << result.output;
    // A file that was created but never uploaded to must already have a version to show.
    result = run({"versions", QString::fromStdString(file)});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("version "), std::string::npos) << result.output;

    EXPECT_EQ(run({"lock", QString::fromStdString(file)}).output, "result: 0\n");
    result = run({"list", QString::fromStdString(docs), "-1"});
    EXPECT_NE(result.output.find("locked-by=\"alice\""), std::string::npos) << result.output;
    EXPECT_EQ(run({"unlock", QString::fromStdString(file)}).output, "result: unlocked\n");
    // Unlocking a file that is no longer locked gives the same answer as the first time, so the
    // command can be repeated.
    EXPECT_EQ(run({"unlock", QString::fromStdString(file)}).output, "result: unlocked\n");

    result = run({"quota"});
    EXPECT_EQ(result.exit_code, 0);
    // The only file is empty, so nothing is used, and the account has no limit.
    EXPECT_NE(result.output.find("platform: 0 of none\n"), std::string::npos) << result.output;

    result = run({"mv", QString::fromStdString(docs), QString::fromStdString(other)});
    // Names the moved folder by its old id with the new parent: a move keeps the id, which the
    // removal below depends on.
    EXPECT_EQ(result.output, "result: 0\nfolder " + docs + " parent " + other + "\n");
    EXPECT_EQ(run({"rm", "file", QString::fromStdString(file)}).output, "result: Ok\n");
    // Removing is not repeatable, unlike unlocking: the second attempt ends with 1.
    EXPECT_EQ(run({"rm", "file", QString::fromStdString(file)}).exit_code, 1);
    EXPECT_EQ(run({"rm", "folder", QString::fromStdString(docs)}).output, "result: 0\n");
    // The folder has just been removed, so its id must now be refused, with the result line as the
    // whole output.
    result = run({"list", QString::fromStdString(docs)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "result: 1\n");

    result = run({"events", "1"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("status: 200\nresume: 0\n"), std::string::npos) << result.output;
    // The space after the id keeps a longer number from matching: a search for 12 must not be met
    // by 120. Both events are looked for anywhere in the output, so their order is left open.
    EXPECT_NE(result.output.find(" type=6 target=" + docs + " "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" type=5 target=" + file + " "), std::string::npos) << result.output;

    // Both commands fail on their arguments: rm does not take the kind "link", and stat needs an
    // id.
    EXPECT_EQ(run({"rm", "link", "3"}).exit_code, 2);
    EXPECT_EQ(run({"stat"}).exit_code, 2);
}

// The number after `label` in the output; 0 when absent.
long long number_after(const std::string& output, const std::string& label) {
    // stoll() reads up to the first character that is no digit, so "file 42 ..." gives 42 for the
    // label "file ". It throws if the label is there but no number follows. As 0 stands for a
    // missing label, the callers check for it before using the id.
    const std::size_t at = output.find(label);
    return at == std::string::npos ? 0 : std::stoll(output.substr(at + label.size()));
}

TEST(KvcallTest, UploadsAndDownloadsByBlocks) {
    kestro_test::Emulator emulator;
    const QStringList alice = alice_login();
    // Takes the first number of the account's list of roots as the folder to upload into.
    const long long root = number_after(kvcall(emulator, alice + QStringList{"account"}).output, "roots: ");
    ASSERT_NE(root, 0);
    const std::string folder = kestro_test::make_temp_dir("kvcall");
    // 3 << 20 is 3,145,728 bytes. Varied content makes a misplaced or repeated part show up when
    // the copy is compared.
    const std::string first = kestro_test::pseudo_random_bytes(3 << 20, 1);
    kestro_test::write_file(folder + "/data.bin", first);

    auto result = kvcall(emulator, alice + QStringList{"upload", QString::fromStdString(folder + "/data.bin"),
                                                       QString::number(root)});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const long long id = number_after(result.output, "result: uploaded\nfile ");
    ASSERT_NE(id, 0) << result.output;

    const std::string copy = folder + "/copy.bin";
    result = kvcall(emulator, alice + QStringList{"download", QString::number(id), QString::fromStdString(copy)});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.rfind("result: 0 (downloaded)\n", 0), 0u) << result.output;
    EXPECT_EQ(kestro_test::read_file(copy), first);

    // A new version goes up as a delta and replaces the older local copy.
    std::string second = first;
    // Overwrites five bytes at offset 1,048,576 with five others, so the size stays the same and
    // only the content tells the two versions apart.
    second.replace(1 << 20, 5, "edits");
    kestro_test::write_file(folder + "/data.bin", second);
    result = kvcall(emulator, alice + QStringList{"upload", QString::fromStdString(folder + "/data.bin"),
                                                  QString::number(root)});
    // The same name in the same folder must give the same id; a different one would mean that a
    // second file had been created.
    EXPECT_EQ(number_after(result.output, "result: uploaded\nfile "), id) << result.output;
    // The target still holds the first version, so this download has to replace an existing file.
    result = kvcall(emulator, alice + QStringList{"download", QString::number(id), QString::fromStdString(copy)});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(kestro_test::read_file(copy), second);

    // An id the platform does not know ends with 1, as the command itself is well formed. The
    // upload below lacks its target folder and ends with 2.
    result = kvcall(emulator, alice + QStringList{"download", "999999", QString::fromStdString(copy)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(kvcall(emulator, alice + QStringList{"upload", "only-one-argument"}).exit_code, 2);
}

}  // namespace
