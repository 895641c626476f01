/*
 * Checks the launching helpers against a recording launcher, comparing what it noted with the
 * expected verb, target and parameters. The fixture installs the recorder before each test and
 * takes it out afterwards. A test scripts results where it needs them, calls the helpers and then
 * reads the launches in call order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/launching.h"
#include "platform/launcher.h"

namespace {

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override { plat::set_launcher(&double_); }
    // Clears the pointer while double_ still exists, since the fixture's members are destroyed
    // only after TearDown.
    void TearDown() override { plat::set_launcher(nullptr); }
    plat::recording_launcher double_;
};

using kind = plat::recording_launcher::kind;

TEST_F(LaunchTest, ShellExecuteVerbsAndWaiting) {
    // The results are used up in call order. The first call passes no place for an exit code, so
    // its 3 shows up nowhere.
    double_.script({true, 3});
    double_.script({true, 9});
    double_.script({false, 0});

    EXPECT_TRUE(shell_execute("/opt/k/reboot.sh", "", false, nullptr, false));
    int code = -5;
    EXPECT_TRUE(shell_execute("/opt/k/helper", "check_install", false, &code, false));
    EXPECT_EQ(code, 9);  // an exit-code place means waiting
    // -5 matches no scripted code, so finding it again proves that a failed launch leaves the
    // variable alone instead of storing the scripted 0.
    code = -5;
    EXPECT_FALSE(shell_execute("/opt/k/installer", "install \"/a b\"", true, &code, true));
    EXPECT_EQ(code, -5);

    const auto launches = double_.launches();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[0].verb, "open");
    EXPECT_EQ(launches[0].target, "/opt/k/reboot.sh");
    EXPECT_FALSE(launches[0].waited);
    EXPECT_EQ(launches[1].parameters, "check_install");
    EXPECT_TRUE(launches[1].waited);
    EXPECT_EQ(launches[2].verb, "runas");
    EXPECT_EQ(launches[2].parameters, "install \"/a b\"");
    EXPECT_TRUE(launches[2].waited);
}

TEST_F(LaunchTest, DocumentsAndFileManager) {
    open_local_file("/home/u/rapport.txt");
    show_in_explorer("/home/u/Sync/a b.txt");
    const auto launches = double_.launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].what, kind::open_document);
    EXPECT_EQ(launches[0].target, "/home/u/rapport.txt");
    EXPECT_EQ(launches[1].what, kind::show_in_file_manager);
    EXPECT_EQ(launches[1].target, "/home/u/Sync/a b.txt");
}

TEST_F(LaunchTest, MailLinkForEveryCombination) {
    // The rows cover all eight combinations of three optional parts: '?' stands before the first
    // field present, '&' only between subject and body.
    const struct { const char* address; const char* subject; const char* body; const char* link; }
    cases[] = {
        {"", "", "", "mailto:"},
        {"a@b.c", "", "", "mailto:a@b.c"},
        {"", "Hi", "", "mailto:?subject=Hi"},
        {"", "", "Text", "mailto:?body=Text"},
        {"a@b.c", "Hi", "", "mailto:a@b.c?subject=Hi"},
        {"a@b.c", "", "Text", "mailto:a@b.c?body=Text"},
        {"", "Hi", "Text", "mailto:?subject=Hi&body=Text"},
        {"a@b.c", "Hi", "Text", "mailto:a@b.c?subject=Hi&body=Text"},
    };
    for (const auto& c : cases) {
        // Without the reset, launches of earlier rows would add up and break the size check.
        double_.reset();
        open_mail_client(c.address, c.subject, c.body);
        const auto launches = double_.launches();
        ASSERT_EQ(launches.size(), 1u) << c.link;
        EXPECT_EQ(launches[0].what, kind::open_url);
        EXPECT_EQ(launches[0].target, c.link);
    }
}

TEST_F(LaunchTest, MailLinkEncodesOutsideText) {
    // The '&' and '=' in the address become %26 and %3D, so it cannot add a cc field. '@' stays
    // plain in the address but turns into %40 in the body, and é is encoded byte by byte.
    open_mail_client("x@y.z&cc=evil@e.f", "[share] a&b #1?",
                     "Line 1\nSee https://h/p?a=1&bcc=evil@e.f 100% \xC3\xA9t\xC3\xA9");
    const auto launches = double_.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].target,
              "mailto:x@y.z%26cc%3Devil@e.f"
              "?subject=%5Bshare%5D%20a%26b%20%231%3F"
              "&body=Line%201%0ASee%20https%3A%2F%2Fh%2Fp%3Fa%3D1%26bcc%3Devil%40e.f%20100%25%20"
              "%C3%A9t%C3%A9");
}

TEST_F(LaunchTest, MailFallsBackToTheShell) {
    // The refused desktop attempt is still recorded, then the same link goes to the shell.
    double_.set_desktop_result(false);
    open_mail_client("", "S", "B");
    const auto launches = double_.launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].what, kind::open_url);
    EXPECT_EQ(launches[1].what, kind::shell_open_url);
    EXPECT_EQ(launches[1].target, "mailto:?subject=S&body=B");
}

}  // namespace
