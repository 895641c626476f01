// The copy hook's "m": answers, grouped warnings, questions and the move made after Continue.
#include "shellserver/shell_test_support.h"

#include "api/run_mode.h"
#include "engine/engine_seams.h"
#include "engine/sync_state_flags.h"

#include <QDir>
#include <QFile>

namespace {

using enginetest::add;
using enginetest::folder_node;
using shelltest::ask;

// Sends "m|source|destination" requests to a running server and compares the raw reply, then
// follows the dialogs and disk changes that come after it. The fixture mirrors one task three
// ways: as cached local and remote trees, as sync bits on those entries, and as real folders on
// disk. A move that may go ahead gets an empty reply, while a refused source gets 5. A reply of 6
// holds the move back and a recorded dialog follows. Dialogs appear after the reply, so tests wait
// for them before reading messages.
class FolderMovesTest : public shelltest::ShellServerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();
        root = QDir(QString::fromStdString(kestro_test::make_temp_dir("moves"))).filePath("Sync").toStdString();
        // full (7) holds small and big; partial (3) is only partly synchronised.
        FolderInfo* local = folder_node(100, "Sync");
        FolderInfo* remote = folder_node(100, "Sync");
        // Both trees get the same ids and names, so the local and remote caches agree and only the
        // sync bits set below tell the folders apart.
        for (FolderInfo* tree : {local, remote}) {
            FolderInfo* full = add(tree, folder_node(110, "full"));
            add(full, folder_node(111, "small"));
            add(full, folder_node(112, "big"));
            add(tree, folder_node(120, "partial"));
            add(tree, folder_node(130, "dest"));
            for (std::int64_t id : {121, 122, 123}) add(tree, folder_node(id, "p" + std::to_string(id)));
        }
        enginetest::install_task(1, root, local, remote);
        const std::pair<std::int64_t, int> bits[] = {{100, 7}, {110, 7}, {111, 7}, {112, 7}, {120, 3}, {130, 7},
                                                      {121, 3}, {122, 1}, {123, 3}};
        // The bits are set through task number 1, so the task has to be installed before this loop
        // runs.
        for (const auto& [id, mask] : bits) ASSERT_TRUE(enable_sync_bits(1, id, &mask));
        for (const char* d : {"full/small", "full/big", "partial", "dest", "p121", "p122", "p123"}) QDir().mkpath(QString::fromStdString(at(d)));
        for (int i = 0; i < 18; ++i) shelltest::touch(at("full/small/f" + std::to_string(i)));  // 20 entries with . and ..
        for (int i = 0; i < 19; ++i) shelltest::touch(at("full/big/f" + std::to_string(i)));    // 21 entries
        // The recorder goes in before the server starts, so that dialogs raised by a request are
        // kept for the test to read and answer.
        seam<shell_dialogs>::install(dialogs);
        start({shelltest::task(1, root)});
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    // Returns the reply with its line ending, so expected values must include "\r\n". The paths
    // are sent as they are, and a "|" inside one would split into a further field.
    QByteArray move(const std::string& from, const std::string& to) {
        return ask(port, QByteArray::fromStdString("m|" + from + "|" + to + "\n"));
    }

    std::string root;
    std::shared_ptr<shelltest::dialog_recorder> dialogs = std::make_shared<shelltest::dialog_recorder>();
};

TEST_F(FolderMovesTest, AnswersOfTheCheck) {
    EXPECT_EQ(move(at("full/small"), at("dest/small")), QByteArray());
    // Into the sync root's own top level is inside the synced area.
    EXPECT_EQ(move(at("full/small"), at("small")), QByteArray());
    // One entry makes the difference: small, with 20 entries, goes into dest without a word, while
    // big, with 21, is asked about on its way to the same folder.
    EXPECT_EQ(move(at("full/big"), at("dest/big")), QByteArray("6\r\n"));
    // The synced root itself is refused as a source, even for a destination inside its own area.
    EXPECT_EQ(move(root, at("dest/Sync")), QByteArray("5\r\n"));
    EXPECT_EQ(move("/elsewhere/x", at("dest/x")), QByteArray("5\r\n"));
    // This source lies under the root on paper, but the trees hold no such entry, so it is refused
    // like a foreign one.
    EXPECT_EQ(move(at("unknown/x"), "/elsewhere/unknown/x"), QByteArray("5\r\n"));
    // One field too many here and one too few below both get an empty reply, the same bytes as a
    // permitted move.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("m|" + at("full/small") + "|" + at("dest/s") + "|x\n")),
              QByteArray());
    EXPECT_EQ(ask(port, QByteArray::fromStdString("m|" + at("full/small") + "\n")), QByteArray());
}

TEST_F(FolderMovesTest, PathsAreNormalisedBeforeTheCheck) {
    // A source that leaves the synced folder is not one of its folders.
    EXPECT_EQ(move(root + "/../../../tmp/x", at("moved")), QByteArray("5\r\n"));
    EXPECT_EQ(move(root + "/..", at("moved")), QByteArray("5\r\n"));
    // This path comes down to the root itself, which is refused just as it is when named plainly.
    EXPECT_EQ(move(root + "/.", at("dest/Sync")), QByteArray("5\r\n"));
    // A source named in a roundabout way is still the folder it names.
    EXPECT_EQ(move(root + "/dest/../full//small/", at("dest/small")), QByteArray());
    // A destination that leaves it is a move out, asked about with the paths made plain.
    EXPECT_EQ(move(at("full/small"), at("dest/../../outside/small")), QByteArray("6\r\n"));
    // The question arrives apart from the reply, so it has to be waited for. It is message 0
    // because the refusals and the permitted move above raise no dialog.
    ASSERT_TRUE(shelltest::wait_for([&] { return dialogs->all_messages().size() == 1; }));
    const auto question = dialogs->all_messages()[0];
    EXPECT_TRUE(question.text.startsWith(QStringLiteral("Please note that moving a document out")));
    EXPECT_EQ(question.details, QString::fromStdString(at("full/small")));
}

TEST_F(FolderMovesTest, IncompatibleSyncStatesAreGroupedIntoOneWarning) {
    // Partly synchronised folders into a folder that is not fully synchronised.
    for (const char* from : {"p121", "p122", "p123"})
        EXPECT_EQ(move(at(from), at(std::string("partial/") + from)), QByteArray("6\r\n"));
    ASSERT_TRUE(shelltest::wait_for([&] { return !dialogs->all_messages().empty(); }));
    // The wait above ends at the first message. This pause gives a second or third warning time to
    // turn up, without which the count of one would prove little.
    QThread::msleep(300);
    const auto messages = dialogs->all_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 1);
    EXPECT_EQ(messages[0].buttons, 1);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to perform moves from or to non-synchronized folders."));
    // The single warning names all three sources, one to a line, in the order the requests were
    // sent.
    EXPECT_EQ(messages[0].details, QString::fromStdString(at("p121") + "\n" + at("p122") + "\n" + at("p123")));
}

TEST_F(FolderMovesTest, MovingOutAsksAndContinueMovesTheFolder) {
    // Capture begins before the first request, so that the lines written for both moves are in the
    // text searched below.
    kestro_test::log_capture log(0);
    const std::string outside = kestro_test::make_temp_dir("outside") + "/small";
    EXPECT_EQ(move(at("full/small"), outside), QByteArray("6\r\n"));
    ASSERT_TRUE(shelltest::wait_for([&] { return dialogs->all_messages().size() == 1; }));
    const auto question = dialogs->all_messages()[0];
    EXPECT_EQ(question.buttons, 6);
    EXPECT_TRUE(question.text.startsWith(QStringLiteral("Please note that moving a document out")));
    EXPECT_EQ(question.details, QString::fromStdString(at("full/small")));
    // The first argument is the message's index, the second the choice: 1 continues and 0 cancels.
    // The checks below don't wait, so the move must be finished by the time this returns.
    dialogs->answer(0, 1);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(outside)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at("full/small"))));
    EXPECT_NE(log.text().find("déplacement de '" + at("full/small") + "' vers '" + outside + "'"), std::string::npos);

    // The large folder's question, cancelled: nothing moves.
    EXPECT_EQ(move(at("full/big"), at("dest/big")), QByteArray("6\r\n"));
    // The recorder keeps answered messages too, so the second question brings the count to 2 and
    // sits at index 1.
    ASSERT_TRUE(shelltest::wait_for([&] { return dialogs->all_messages().size() == 2; }));
    EXPECT_TRUE(dialogs->all_messages()[1].text.startsWith(QStringLiteral("Warning, you are trying to move")));
    dialogs->answer(1, 0);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(at("full/big"))));
    // A cancelled move logs the same sentence as a completed one with a closing word added, so the
    // search has to include that last word.
    EXPECT_NE(log.text().find("déplacement de '" + at("full/big") + "' vers '" + at("dest/big") + "' annulé"),
              std::string::npos);
}

TEST_F(FolderMovesTest, NoAnswerWhileRunningAsTheService) {
    class service : public run_mode {
        bool service_mode() const override { return true; }
        bool super_user_mode() const override { return false; }
    };
    // The server is already running at this point, so the test also requires the run mode to be
    // looked up at request time and not kept from the start.
    seam<run_mode>::install(std::make_shared<service>());
    // The same move is answered with 6 in AnswersOfTheCheck, so the empty reply here comes from
    // service mode alone.
    EXPECT_EQ(move(at("full/big"), at("dest/big")), QByteArray());
}

}  // namespace
