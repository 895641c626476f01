// Random bytes and random command lines for a few seconds never bring the server down.
#include "shellserver/shell_test_support.h"

#include <QElapsedTimer>

#include <random>

namespace {

// Feeds the server one request after another for three seconds, about a third of them raw bytes
// and the rest known commands with up to four random fields. Replies to these are ignored; what
// counts is that a plain get_root still gets its exact answer afterwards. The server is released
// before the state manager is destroyed, so it can't use the states after they are gone.
TEST(HostileInput, RandomBytesAndCommandLinesNeverStopTheServer) {
    translations::instance()->load();
    const std::string root = kestro_test::make_temp_dir("hostile");
    state_manager::instance()->reset_task(1, root);
    auto server = shelltest::start_server({shelltest::task(1, root)});
    const int port = server->port();
    const char* const commands[] = {"get_root", "get_status", "get_menus", "t", "l", "i", "cmd", "d", "u",
                                    "m", "s", "ds", "gdl", "a", "si", "b", "rst"};
    // The fixed seed repeats the same sequence on each run, though the clock decides how far into
    // it a run gets.
    std::mt19937 random(12345);
    const auto field = [&] {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            const int pick = static_cast<int>(random() % 10);
            // Picks 0 to 2 insert the whole root path, 3 and 4 a separator, quote or carriage
            // return, and 5 to 9 a byte of any value. Many fields thus come close to real paths.
            text += pick < 3 ? root : pick < 5 ? std::string(1, ";|/\\'\r"[random() % 6])
                                               : std::string(1, static_cast<char>(random() % 256));
        }
        return text;
    };
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    while (clock.elapsed() < 3000) {
        QByteArray request;
        if (random() % 3 == 0) {
            for (int i = static_cast<int>(random() % 300); i > 0; --i) request.append(static_cast<char>(random() % 256));
        } else {
            std::string line = commands[random() % (sizeof commands / sizeof *commands)];
            for (int i = static_cast<int>(random() % 5); i > 0; --i) line += "|" + field();
            request = QByteArray::fromStdString(line);
        }
        request.append('\n');
        shelltest::ask_in_pieces(port, {request}, 200);
        ++sent;
    }
    EXPECT_GT(sent, 0);
    EXPECT_EQ(shelltest::ask(port, "get_root\n"), QByteArray::fromStdString(root + "\r\n"));
    server.reset();
    state_manager::destroy_instance();
}

}  // namespace
