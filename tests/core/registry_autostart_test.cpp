/*
 * The tests switch autostart on and off and inspect the desktop entry files this leaves in the
 * autostart folder under XDG_CONFIG_HOME. set_autostart handles this program's own entry, while
 * the run_key functions take a name and command and write the same kind of file. The fixture
 * deletes that whole folder before each test, so the variable must point to a throwaway directory.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <string>

#include "core/constants.h"
#include "core/program_info.h"
#include "core/registry_utils.h"
#include "platform/autostart.h"

namespace {

QString autostart_folder() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
}

QStringList entries() {
    // Hidden and system files are listed too, so a stray dot file would also fail the comparisons.
    return QDir(autostart_folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// A file that cannot be opened gives an empty list, just like an empty file. Blank lines are
// dropped, so the tests do not notice them.
QStringList lines_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class Autostart : public ::testing::Test {
protected:
    void SetUp() override { QDir(autostart_folder()).removeRecursively(); }
};

TEST_F(Autostart, OnTwiceLeavesOneEntryRunningThisProgram) {
    EXPECT_FALSE(is_autostart_enabled());
    set_autostart(true);
    set_autostart(true);
    EXPECT_TRUE(is_autostart_enabled());
    ASSERT_EQ(entries(), QStringList{QStringLiteral("kestrova-derav.desktop")});

    const QString path = autostart_folder() + QStringLiteral("/kestrova-derav.desktop");
    EXPECT_EQ(plat::autostart_entry_path(QString::fromStdString(APPLICATION_NAME)), path);
    const QString exe = QString::fromStdString(application_file_path());
    EXPECT_EQ(exe, QCoreApplication::applicationFilePath());
    EXPECT_EQ(lines_of(path),
              (QStringList{QStringLiteral("[Desktop Entry]"), QStringLiteral("Type=Application"),
                           QStringLiteral("Name=Kestrova Derav"),
                           QStringLiteral("Exec=\"") + exe + QStringLiteral("\"")}));
}

TEST_F(Autostart, OffTwiceRemovesTheEntryAndThenChangesNothing) {
    set_autostart(false);
    EXPECT_FALSE(is_autostart_enabled());
    EXPECT_TRUE(entries().isEmpty());

    set_autostart(true);
    ASSERT_TRUE(is_autostart_enabled());
    set_autostart(false);
    EXPECT_FALSE(is_autostart_enabled());
    set_autostart(false);
    EXPECT_FALSE(is_autostart_enabled());
    EXPECT_TRUE(entries().isEmpty());
    // Removing an entry that is not there counts as success.
    EXPECT_TRUE(run_key_remove(APPLICATION_NAME));
}

TEST_F(Autostart, OtherEntriesAreLeftAlone) {
    // SetUp removed the folder, and QFile does not create missing parent folders.
    ASSERT_TRUE(QDir().mkpath(autostart_folder()));
    QFile other(autostart_folder() + QStringLiteral("/other.desktop"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
    other.close();

    set_autostart(true);
    set_autostart(false);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("other.desktop")});
}

// Two escapes add up: inside the quotes, a backslash goes before $, `, " and \, and then every
// backslash is doubled for the file. So $ becomes \\$ and one backslash becomes four. A percent
// sign is doubled, and a newline is written as the two characters \n.
TEST_F(Autostart, CommandIsQuotedSoNoTextStartsALineOrAnArgument) {
    struct example {
        const char* command;
        const char* exec_line;
    };
    const example table[] = {
        {"/opt/Kestrova Derav/bin/kd", R"(Exec="/opt/Kestrova Derav/bin/kd")"},
        {"/a/$HOME/`x`/\"q\"", R"(Exec="/a/\\$HOME/\\`x\\`/\\"q\\"")"},
        {"/a/back\\slash", R"(Exec="/a/back\\\\slash")"},
        {"/a/100%/f", R"(Exec="/a/100%%/f")"},
        {"/a/b\nX-Injected=1", R"(Exec="/a/b\nX-Injected=1")"},
    };
    for (const example& e : table) {
        ASSERT_TRUE(run_key_set("Test Entry", e.command)) << e.command;
        const QStringList lines = lines_of(autostart_folder() + QStringLiteral("/test-entry.desktop"));
        // Setting the same name again replaces the entry, so there are four lines each time; a raw
        // newline in the command would add a fifth.
        ASSERT_EQ(lines.size(), 4) << e.command;
        EXPECT_EQ(lines.at(3), QString::fromUtf8(e.exec_line)) << e.command;
        EXPECT_TRUE(run_key_contains("Test Entry"));
    }
    EXPECT_TRUE(run_key_remove("Test Entry"));
    EXPECT_FALSE(run_key_contains("Test Entry"));
}

TEST_F(Autostart, EmptyNameOrCommandIsRefused) {
    EXPECT_FALSE(run_key_set("", "/bin/true"));
    EXPECT_FALSE(run_key_set("X", ""));
    EXPECT_FALSE(run_key_contains(""));
    EXPECT_TRUE(entries().isEmpty());
}

}  // namespace
