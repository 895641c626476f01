// The move confirmations: the shared request queue (a burst within two seconds gets one
// dialog and one answer, a later request a dialog of its own, Escape is cancel and no earlier
// answer is ever replayed), moves that never replace an existing entry, short path lists, the
// web address, the recursive folder copy, and the refused-move notice.

#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/messages/folder_copy.h"
#include "gui/messages/imovewindow.h"
#include "gui/messages/omovewindow.h"
#include "gui/messages/rmovewindow.h"
#include "gui/messages/modal_answer.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <boost/filesystem.hpp>

#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <gtest/gtest.h>

namespace {

namespace fs = boost::filesystem;
using messages_test::when_modal_shown;

// Runs the move windows on real files in a temporary folder, then checks the files, the log and
// the posted errors. processRequest() blocks while its modal dialog is open, so a test first arms
// when_modal_shown(); the answer, and any request arriving meanwhile, is made inside that
// callback. The request queues are static for each window class, and the clock, the launcher and
// the error messages are shared as well, so the fixture resets them around each test. Tests push
// the monotonic clock forward instead of waiting for the two-second limit to pass.
std::string read_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Creates missing parent folders, so tests can write whole trees file by file. The stream is a
// temporary that closes at the end of its statement, so the content is written out when the
// function returns.
void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The searched text must not be
// empty, since the search would then never move forward.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The fatal check returns from the enclosing function and so needs one that returns void. A wrong
// name is reported with the button's name instead of crashing on null.
void click(QDialog* dialog, const char* button) {
    auto* b = dialog->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

// The error texts the windows handed to the GUI's error messages.
std::vector<std::string> posted_errors() {
    std::vector<std::string> texts;
    // The tests rely on fetching to take messages out of the group, so each call reports only
    // errors posted since the previous one.
    for (const auto& message : msgdispatch::instance()->fetch_group(GUI_MSGS)) {
        if (message->get<guilogging::guilogging>(GUI_MSG_TYPE) == guilogging::error)
            texts.push_back(message->get<std::string>(GUI_MSG_MESSAGE));
    }
    return texts;
}

struct MoveConfirmationTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->set_language("en");
        // The queues outlive the windows that used them, so an earlier test's answer or open time
        // has to be dropped here.
        IMoveWindow::requests().clear();
        OMoveWindow::requests().clear();
        plat::reset_monotonic_clock();
        // The result is ignored on purpose: this only discards messages left by earlier tests.
        msgdispatch::instance()->fetch_group(GUI_MSGS);
        dir = kestro_test::make_temp_dir("moves");
    }
    void TearDown() override {
        plat::reset_monotonic_clock();
        // A launcher set by a test is a local of that test, so the global pointer to it is dropped
        // before another test can use it.
        plat::set_launcher(nullptr);
    }

    // Files "<dir>/src<i>" with content "<i>", to be moved to "<dir>/dst<i>".
    std::list<std::string> file_pair(int i) {
        const std::string source = dir + "/src" + std::to_string(i);
        write_file(source, std::to_string(i));
        // Source first, destination second, the order the move windows take. Only the source file
        // is created; the destination must stay free for the move to succeed.
        return {source, dir + "/dst" + std::to_string(i)};
    }

    std::string dir;
};

TEST_F(MoveConfirmationTest, ABurstGetsOneDialogAndItsAnswerInArrivalOrder) {
    kestro_test::log_capture log(loglevel::info);
    IMoveWindow first(1, file_pair(1));
    IMoveWindow second(1, file_pair(2));
    IMoveWindow third(1, file_pair(3));
    int dialogs = 0;
    // The callback runs inside first.processRequest(), while the dialog is open, which is the only
    // time at which other requests can join it.
    when_modal_shown([&](QDialog* dialog) {
        ++dialogs;
        // One second here and one below put the third request exactly two seconds after the first,
        // so the limit itself is tested as inclusive.
        plat::advance_monotonic_clock(std::chrono::seconds(1));
        second.processRequest();
        plat::advance_monotonic_clock(std::chrono::seconds(1));
        third.processRequest();  // two seconds after the first: still joins
        // A request that joins gets no window of its own; its processRequest() returns and leaves
        // it to the answer of the open dialog.
        EXPECT_FALSE(second.isVisible());
        EXPECT_FALSE(third.isVisible());
        click(dialog, "move_pbutton");
    });
    // Returns only after the click, and by then the moves of all three requests have been carried
    // out.
    first.processRequest();
    EXPECT_EQ(dialogs, 1);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(fs::exists(dir + "/src" + std::to_string(i))) << i;
        EXPECT_EQ(read_file(dir + "/dst" + std::to_string(i)), std::to_string(i));
    }
    const std::string text = log.text();
    // The log line appears once for each request, not once for the shared dialog.
    EXPECT_EQ(occurrences(text, "Deplacer les fichiers depuis Kestrova Derav"), 3u);
    EXPECT_FALSE(IMoveWindow::requests().dialog_open());
    EXPECT_EQ(IMoveWindow::requests().last_choice(), IMoveWindow::move_locally);
}

TEST_F(MoveConfirmationTest, EscapeIsCancelAndNoEarlierAnswerIsReplayed) {
    {
        // An earlier dialog answered "move": a stale answer a later dialog must not reuse.
        IMoveWindow earlier(1, file_pair(0));
        when_modal_shown([](QDialog* dialog) { click(dialog, "move_pbutton"); });
        earlier.processRequest();
        ASSERT_TRUE(fs::exists(dir + "/dst0"));
    }
    // Ten seconds is far beyond the two-second limit, so the next request cannot count as part of
    // the earlier burst.
    plat::advance_monotonic_clock(std::chrono::seconds(10));
    // Capturing starts only now, so the counts below leave out the dialog that was answered with
    // "move".
    kestro_test::log_capture log(loglevel::info);
    IMoveWindow first(1, file_pair(1));
    IMoveWindow queued(1, file_pair(2));
    when_modal_shown([&](QDialog* dialog) {
        // Joins while the dialog is open, so that Escape has to cancel a waiting request as well
        // as the one that opened the dialog.
        queued.processRequest();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    first.processRequest();
    EXPECT_EQ(first.answer(), IMoveWindow::cancelled);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_TRUE(fs::exists(dir + "/src" + std::to_string(i))) << i;
        EXPECT_FALSE(fs::exists(dir + "/dst" + std::to_string(i))) << i;
    }
    // Two entries, because the cancel is logged for the first request and again for the queued
    // one.
    EXPECT_EQ(occurrences(log.text(), "[IMW] IMoveWindow : L'utilisateur a clique sur \"Annuler\"."), 2u);
}

TEST_F(MoveConfirmationTest, ALaterRequestOpensItsOwnDialogThatAnswersForItselfOnly) {
    IMoveWindow first(1, file_pair(1));
    IMoveWindow late(1, file_pair(2));
    int dialogs = 0;
    when_modal_shown([&](QDialog* outer) {
        ++dialogs;
        // Three seconds is past the limit of two, so the late request may not share the open
        // dialog.
        plat::advance_monotonic_clock(std::chrono::seconds(3));
        // The inner watcher must be armed before late.processRequest() blocks. The outer dialog is
        // passed as the one to ignore, because it is still modal and visible and would otherwise
        // match first.
        when_modal_shown(
            [&](QDialog* inner) {
                ++dialogs;
                EXPECT_EQ(inner, &late);
                click(inner, "cancel_pbutton");
            },
            outer);
        // Blocks until the inner dialog is cancelled, so the outer one is answered last. Its
        // "move" must then leave the late request's files alone.
        late.processRequest();
        click(outer, "move_pbutton");
    });
    first.processRequest();
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(fs::exists(dir + "/dst1"));
    EXPECT_TRUE(fs::exists(dir + "/src2"));
    EXPECT_FALSE(fs::exists(dir + "/dst2"));
}

TEST_F(MoveConfirmationTest, AMoveNeverReplacesAnExistingFileAndTheFailureIsReported) {
    std::list<std::string> pair = file_pair(1);
    // The destination is occupied before the move, with content that differs from the source's
    // "1", so a replaced file would be noticed.
    write_file(dir + "/dst1", "kept");
    IMoveWindow window(1, pair);
    when_modal_shown([](QDialog* dialog) { click(dialog, "move_pbutton"); });
    window.processRequest();
    EXPECT_EQ(read_file(dir + "/dst1"), "kept");
    EXPECT_EQ(read_file(dir + "/src1"), "1");
    const auto errors = posted_errors();
    // Fatal, because the next check reads the first error; that text has to name the source path
    // so the user knows which file stayed behind.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(dir + "/src1"), std::string::npos);
}

TEST_F(MoveConfirmationTest, ShortPathListsAreRefusedAndLogged) {
    kestro_test::log_capture log(loglevel::all);
    // A move needs a source and a destination, so both an empty list and a single path are too
    // short.
    const std::vector<std::list<std::string>> lists = {{}, {dir + "/only"}};
    for (const auto& paths : lists) {
        bool shown = false;
        // Held by QPointer because the timer deletes itself once it has fired. The pointer is then
        // null and the delete at the end of the loop does nothing.
        QPointer<QTimer> watcher = when_modal_shown([&](QDialog* dialog) {
            shown = true;
            // Should a dialog appear after all, rejecting it lets the blocked call return, so the
            // test fails on the flag instead of hanging.
            dialog->reject();
        });
        IMoveWindow imove(1, paths);
        imove.processRequest();
        OMoveWindow omove(1, paths);
        omove.processRequest();
        // The watcher looks every 10 ms, so this gives it time to catch a dialog that opens late.
        QTest::qWait(30);
        EXPECT_FALSE(shown) << paths.size();
        EXPECT_FALSE(IMoveWindow::requests().dialog_open());
        EXPECT_FALSE(OMoveWindow::requests().dialog_open());
        // No dialog came: the watcher must not answer a later one.
        delete watcher.data();
    }
    const std::string text = log.text();
    // One refusal per list makes two for this window class, and the same for the other.
    EXPECT_EQ(occurrences(text, "IMoveWindow : demande de deplacement ignoree"), 2u);
    EXPECT_EQ(occurrences(text, "OMoveWindow : demande de deplacement ignoree"), 2u);
}

TEST_F(MoveConfirmationTest, TheWebAnswerOpensTheSourceFolderOnThePlatform) {
    plat::recording_launcher launcher;
    plat::set_launcher(&launcher);
    struct row {
        bool ssl;
        int port;
        std::string source;
        std::string expected;
    };
    // The port is left out when it is the default of the scheme, 443 for https and 80 for http,
    // while 8080 is written out. The last row has a source without any slash, which must still
    // give a usable address.
    const std::vector<row> rows = {
        {true, 443, "/data/task/folder/item", "https://files.example/#docs/0"},
        {false, 8080, "/data/task/folder/item", "http://files.example:8080/#docs/0"},
        {false, 80, "no-separator", "http://files.example/#docs/0"},
    };
    for (const auto& r : rows) {
        configurationmanager::instance()->set_login_settings("files.example", r.port, r.ssl, "", "alice", "", "", true,
                                                            "", proxyconfig(), false, true);
        launcher.reset();
        // The rows follow each other without the clock moving, so the queue is cleared to give
        // each row its own dialog.
        IMoveWindow::requests().clear();
        IMoveWindow window(7, {r.source, "/elsewhere"});
        when_modal_shown([](QDialog* dialog) { click(dialog, "web_pbutton"); });
        window.processRequest();
        const auto launches = launcher.launches();
        // Exactly one launch is expected, and only then is it valid to read the first one.
        ASSERT_EQ(launches.size(), 1u) << r.expected;
        EXPECT_EQ(launches[0].target, r.expected);
        EXPECT_EQ(window.answer(), IMoveWindow::move_on_web);
    }
}

TEST_F(MoveConfirmationTest, TheFolderAnswersCopyMoveOrKeepEverything) {
    auto make_tree = [&](const std::string& root) {
        write_file(root + "/a.txt", "a");
        write_file(root + "/sub/b.txt", "b");
        write_file(root + "/sub/deeper/c.txt", "c");
    };
    struct row {
        const char* button;
        bool copied;
        bool source_kept;
    };
    // Escape right after a dialog answered "move": nothing of that answer may be replayed.
    const std::vector<row> rows = {{"duplicate_pbutton", true, true},
                                   {"move_pbutton", true, false},
                                   {nullptr, false, true},
                                   {"cancel_pbutton", false, true}};
    int n = 0;
    for (const auto& r : rows) {
        // Each case starts with an empty queue, so its first request opens a dialog instead of
        // counting as part of the previous case.
        OMoveWindow::requests().clear();
        const std::string base = dir + "/case" + std::to_string(n++);
        make_tree(base + "/one");
        make_tree(base + "/two");
        OMoveWindow first(1, {base + "/one", base + "/out/one"});
        OMoveWindow queued(1, {base + "/two", base + "/out/two"});
        // Only the parent of the destinations is created. The destinations themselves must not
        // exist, since the folder copy refuses one that does.
        fs::create_directories(base + "/out");
        when_modal_shown([&](QDialog* dialog) {
            // One second is within the limit, so the second tree shares the dialog and has to get
            // the same treatment as the first.
            plat::advance_monotonic_clock(std::chrono::seconds(1));
            queued.processRequest();
            if (r.button)
                click(dialog, r.button);
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        first.processRequest();
        const char* what = r.button ? r.button : "Escape";
        for (const char* name : {"one", "two"}) {
            const std::string out = base + "/out/" + name;
            // The file three levels down shows that the copy is recursive and not limited to the
            // top folder.
            EXPECT_EQ(fs::exists(out + "/sub/deeper/c.txt"), r.copied) << what << " " << name;
            if (r.copied) {
                EXPECT_EQ(read_file(out + "/sub/b.txt"), "b");
            }
            // This is where duplicating and moving differ: both create the copy, but only a move
            // removes the source. Cancel and Escape leave the source and create nothing.
            EXPECT_EQ(fs::exists(base + "/" + name + "/sub/deeper/c.txt"), r.source_kept) << what << " " << name;
        }
    }
}

TEST_F(MoveConfirmationTest, TheFolderCopyRefusesBadPathsAndStopsAtTheFirstFailure) {
    kestro_test::log_capture log(loglevel::all);
    write_file(dir + "/src/a.txt", "a");
    write_file(dir + "/src/z.txt", "z");
    write_file(dir + "/file", "f");
    fs::create_directories(dir + "/taken");
    struct row {
        std::string source;
        std::string destination;
    };
    const std::vector<row> refused = {
        {dir + "/src", dir + "/taken"},      // the destination exists
        {dir + "/file", dir + "/new1"},      // the source is a file
        {dir + "/missing", dir + "/new2"},   // the source does not exist
        {dir + "/src", dir + "/src/inner"},  // the destination lies inside the source
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(copy_directory(r.source, r.destination)) << r.destination;
    }
    EXPECT_FALSE(fs::exists(dir + "/new1"));
    EXPECT_FALSE(fs::exists(dir + "/src/inner"));
    // Each of the four refusals writes this line once, so none of them is silent.
    EXPECT_EQ(occurrences(log.text(), "[OMW] OMoveWindow: Incorrect paths for moving directory"), refused.size());

    // A link to a folder is copied as a link, never followed (a loop would never end).
    fs::create_directory_symlink(dir + "/src", dir + "/src/loop");
    // The link created above points back to the folder that contains it, so following it would
    // nest copies without end.
    ASSERT_TRUE(copy_directory(dir + "/src", dir + "/copy"));
    EXPECT_TRUE(fs::is_symlink(dir + "/copy/loop"));
    EXPECT_EQ(read_file(dir + "/copy/z.txt"), "z");

    // An entry that cannot be copied (a socket cannot be opened for reading) stops the copy: the
    // part already copied stays, and the move answer keeps the whole source.
    write_file(dir + "/mixed/a.txt", "a");
    write_file(dir + "/mixed/sub/b.txt", "b");
    const std::string socket_path = dir + "/mixed/s";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, so the path must be strictly shorter than it to leave room
    // for the terminating zero, which the copy below includes.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Binding creates the socket entry in the folder, which is all the test needs; nothing ever
    // connects to it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_FALSE(copy_directory(dir + "/mixed", dir + "/mixed-copy"));
    // A failed copy is not rolled back: the folder it had already created remains.
    EXPECT_TRUE(fs::is_directory(dir + "/mixed-copy"));
    // Uses a new destination, because mixed-copy now exists and would be refused before any
    // copying started.
    OMoveWindow stopped(1, {dir + "/mixed", dir + "/mixed-moved"});
    when_modal_shown([](QDialog* dialog) { click(dialog, "move_pbutton"); });
    stopped.processRequest();
    // The source may be removed only after a complete copy; otherwise files that were never copied
    // would be lost.
    EXPECT_TRUE(fs::exists(dir + "/mixed/sub/b.txt"));
    EXPECT_TRUE(fs::exists(dir + "/mixed/a.txt"));
    ::close(fd);
    // Discards the errors of the stopped move, so that the count at the end belongs to the next
    // move alone.
    posted_errors();

    // The move answer keeps the source when the copy fails, and tells the user.
    write_file(dir + "/kept/sub/b.txt", "b");
    fs::create_directories(dir + "/outside");
    // This destination already exists, so the copy is refused at the start, unlike the previous
    // case, which fails part of the way through.
    OMoveWindow window(1, {dir + "/kept", dir + "/outside"});
    when_modal_shown([](QDialog* dialog) { click(dialog, "move_pbutton"); });
    window.processRequest();
    EXPECT_TRUE(fs::exists(dir + "/kept/sub/b.txt"));
    EXPECT_EQ(posted_errors().size(), 1u);
}

TEST_F(MoveConfirmationTest, TheRefusedMoveNoticeShowsTheSameTextWhateverTheRequest) {
    RMoveWindow one(1, {"/a", "/b"});
    // Another id and an empty path list are accepted, because the notice does not depend on the
    // request it is given.
    RMoveWindow other(9, {});
    EXPECT_EQ(one.textLabel()->text(), other.textLabel()->text());
    EXPECT_EQ(one.textLabel()->text().toStdString(), "You don't have sufficient rights to move this folder.");
    EXPECT_EQ(one.size(), QSize(400, 90));
    // Leaves a margin of 10 at the right and at the bottom: 270 + 120 = 390 of the width 400, and
    // 60 + 20 = 80 of the height 90.
    EXPECT_EQ(one.okButton()->geometry(), QRect(270, 60, 120, 20));
    EXPECT_EQ(one.okButton()->text(), "OK");
    // The cast is valid because the only dialog run here is the RMoveWindow on the next line. The
    // watcher must be armed first, as exec() blocks.
    when_modal_shown([](QDialog* dialog) { static_cast<RMoveWindow*>(dialog)->okButton()->click(); });
    EXPECT_EQ(one.exec(), QDialog::Accepted);

    translations::destroy_instance();  // an empty catalogue: the key shows itself
    // Built after the catalogue is gone, since the label takes its text when the window is
    // created. The next test's SetUp loads the texts again.
    RMoveWindow bare(1, {});
    EXPECT_EQ(bare.textLabel()->text(), "TL_GUI_HANDLE_MOVE_NO_RIGHT");
}

}  // namespace
