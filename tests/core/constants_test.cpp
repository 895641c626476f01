/*
 * Pins the values of shared constants and the rules for reading the server settings. The constants
 * are compared with literals written out here, so changing one fails a test. The settings tests
 * write an INI file, set environment variables where needed and pass the path to
 * read_server_settings. For each value a well-formed environment variable wins, then a well-formed
 * file entry, then the default. The environment belongs to the whole process, so the fixture
 * clears its variables after each test.
 */
#include "core/constants.h"
#include "core/message_keys.h"
#include "core/server_settings.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <set>
#include <string>
#include <vector>

namespace {

// Two keys of one sort sharing a value would hand a message to the wrong reader.
void expect_distinct(const std::vector<std::string>& values) {
    // insert reports false in its second member when the value is already in the set, which is how
    // a repeat is found. The failure message names the repeated value.
    std::set<std::string> seen;
    for (const auto& v : values) {
        EXPECT_FALSE(v.empty());
        EXPECT_TRUE(seen.insert(v).second) << "\"" << v << "\" is used twice";
    }
}

// Values are compared only within one call, so two keys of different sorts may share a value.
TEST(Constants, MessageKeysOfOneSortAreDistinct) {
    expect_distinct({GUI_MSGS, ERROR_NOTIF_GROUP, TASK_OP_GROUP, DLINK_GROUP, ULINK_GROUP,
                     IMOVE_GROUP, OMOVE_GROUP, RMOVE_GROUP});
    expect_distinct({MSG_CLOSE_APP, MSG_SYNC_PAUSED, MSG_DIS_NOTIFS, MSG_RESET_PASSWD,
                     MSG_RESET_PASSWD_RESP, MSG_BRING_FRONT, UPDATE_NOTIFICATION});
    expect_distinct({GUI_MSG_TYPE, GUI_MSG_MESSAGE, GUI_MSG_DATE});
    expect_distinct({ERROR_NOTIF_ID, ERROR_NOTIF_TYPE, ERROR_NOTIF_ADDED, ERROR_NOTIF_CALLBCKS,
                     ERROR_NOTIF_RETRY_SUCCESS, ERROR_NOTIF_OBJ, ERROR_NOTIF_OBJ2,
                     ERROR_NOTIF_OBJ3, ERROR_NOTIF_OBJ4, ERROR_NOTIF_OBJ5});
    expect_distinct({TASK_OP_ADDED, TASK_OP_TASKID, TASK_OP_PERSIST});
}

TEST(Constants, NamesThatFilesAndPeersDependOn) {
    // The language entry checks a joined path: base path, "-fr" and extension must together give
    // the name of the resource.
    const std::vector<std::pair<std::string, std::string>> table = {
        {CONFIG_DB, "config.db"},
        {FOLDERSCACHE_DB, "folderscache.db"},
        {STATESCACHE_DB, "statescache.db"},
        {LOG_FILE, "log.txt"},
        {LANGS_BASE_PATH + "-fr" + JSON_EXTENSION, ":/Langs/baselang-fr.json"},
        {VERSION_HEADER, "X-Kestrova-Version"},
        {UPDATE_SERVER_HEADER, "X-Tessaly-UpdateServer"},
        {INSTANCE_MUTEX_PREFIX, "Global\\KestrovaRozur"},
        {LAN_MULTICAST_GROUP, "239.255.0.1"},
        {GUI_MSGS, "gui_msgs"},
        {ERROR_NOTIF_CALLBCKS, "error_notif_callbcks"},
    };
    for (const auto& [constant, expected] : table) EXPECT_EQ(constant, expected);
    // Stands outside the table because it is compared with a UTF-16 literal, while the table holds
    // byte strings.
    EXPECT_EQ(REGISTRY_KEY, u"SOFTWARE\\Classes\\KestrovaRozur");
    EXPECT_TRUE(EMPTY_STRING.empty());
}

TEST(Constants, Base64AlphabetIsTheStandardOne) {
    ASSERT_EQ(BASE64_ALPHABET.size(), 64u);
    // With the size already known to be 64, a set of 64 shows that no character occurs twice. The
    // offsets then place the capitals at 0, the small letters at 26, the digits at 52 and the last
    // two signs at 62.
    EXPECT_EQ(std::set<char>(BASE64_ALPHABET.begin(), BASE64_ALPHABET.end()).size(), 64u);
    EXPECT_EQ(BASE64_ALPHABET.find('A'), 0u);
    EXPECT_EQ(BASE64_ALPHABET.find('a'), 26u);
    EXPECT_EQ(BASE64_ALPHABET.find('0'), 52u);
    EXPECT_EQ(BASE64_ALPHABET.substr(62), "+/");
}

// Sets or clears the three environment variables for one test, and restores them after.
class ServerSettings : public ::testing::Test {
protected:
    // googletest calls this even after a failed assertion in the test body, so a variable set by
    // one test cannot override the file in the next.
    void TearDown() override {
        for (const char* name : {"KESTRO_SUPPORT_HOST", "KESTRO_STATIC_HOST", "KESTRO_REPORT_KEY_PIECE"})
            qunsetenv(name);
    }

    // Writes the three values under the [servers] section, since QSettings takes the part before
    // the slash as the group. sync() puts them on disk before the path is given to the reader.
    std::string write_file(const std::string& support, const std::string& stat,
                           const std::string& key) {
        const std::string path = kestro_test::make_temp_dir("servers") + "/servers.ini";
        QSettings file(QString::fromStdString(path), QSettings::IniFormat);
        file.setValue("servers/support_host", QString::fromStdString(support));
        file.setValue("servers/static_host", QString::fromStdString(stat));
        file.setValue("servers/report_key_piece", QString::fromStdString(key));
        file.sync();
        return path;
    }
};

// No support site is made up: without one of the installation's, the tray offers no help.
TEST_F(ServerSettings, DefaultsWithoutFileOrEnvironmentHaveNoSupportHostNorKeyPiece) {
    const auto s = read_server_settings(kestro_test::make_temp_dir("none") + "/servers.ini");
    EXPECT_TRUE(s.support_host.empty());
    EXPECT_FALSE(s.static_host.empty());
    EXPECT_TRUE(s.report_key_piece.empty());
}

TEST_F(ServerSettings, FileIsReadAndEnvironmentWins) {
    const std::string path = write_file("support.test", "static.test:8443", "abcDEF");
    auto s = read_server_settings(path);
    EXPECT_EQ(s.support_host, "support.test");
    EXPECT_EQ(s.static_host, "static.test:8443");
    EXPECT_EQ(s.report_key_piece, "abcDEF");

    qputenv("KESTRO_SUPPORT_HOST", "127.0.0.1:9000");
    qputenv("KESTRO_REPORT_KEY_PIECE", "Qwerty");
    // Settings are read anew on each call, so the variables just set take effect. The static host
    // has no variable here and keeps its file value, which shows that each value is chosen on its
    // own.
    s = read_server_settings(path);
    EXPECT_EQ(s.support_host, "127.0.0.1:9000");
    EXPECT_EQ(s.static_host, "static.test:8443");
    EXPECT_EQ(s.report_key_piece, "Qwerty");
}

TEST_F(ServerSettings, ValuesOfTheWrongShapeAreIgnored) {
    // The defaults come from a path where no file was written, so the test need not repeat their
    // text.
    const auto defaults = read_server_settings(kestro_test::make_temp_dir("none") + "/servers.ini");
    struct bad_case {
        std::string support, stat, key;
    };
    // Hosts fail here for a path, a space, a user part, a query, or a hyphen at either end. The
    // key piece must be six ASCII letters: five, seven, digits or an accented letter are refused.
    // The last key is split into two literals because a hex escape would otherwise swallow the
    // "def" after it.
    const std::vector<bad_case> cases = {
        {"evil.test/path", "a b", "abcde"},
        {"user@evil.test", "evil.test?x=1", "abcdefg"},
        {"-leading.test", "trailing-", "abc12f"},
        {"", "", "ab\xC3\xA9" "def"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.support);
        const auto s = read_server_settings(write_file(c.support, c.stat, c.key));
        EXPECT_EQ(s.support_host, defaults.support_host);
        EXPECT_EQ(s.static_host, defaults.static_host);
        EXPECT_TRUE(s.report_key_piece.empty());
    }
    // An overlong value is refused before it is matched (the matcher recurses per character).
    const std::string overlong = std::string(200000, 'a') + ".test";
    // The same text goes into the variable and the file, so falling back from one to the other
    // cannot rescue it and the default must come out.
    qputenv("KESTRO_SUPPORT_HOST", QByteArray::fromStdString(overlong));
    EXPECT_EQ(read_server_settings(write_file(overlong, "s.test", "abcdef")).support_host,
              defaults.support_host);
    // The longest host accepted: labels of 63, 63, 63 and 61 letters with three dots make 253
    // characters, the limit for a DNS name, and the port adds six more.
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd') + ":65535";
    qputenv("KESTRO_SUPPORT_HOST", QByteArray::fromStdString(longest));
    EXPECT_EQ(read_server_settings(write_file("s.test", "s.test", "abcdef")).support_host, longest);
    qunsetenv("KESTRO_SUPPORT_HOST");

    // A bad environment value falls back to the file.
    qputenv("KESTRO_STATIC_HOST", "bad host");
    EXPECT_EQ(read_server_settings(write_file("s.test", "file.test", "abcdef")).static_host,
              "file.test");
}

TEST_F(ServerSettings, TheRunsSettingsComeFromTheUsersConfigFolder) {
    const std::string path = server_settings_file();
    const std::string config_home = qgetenv("XDG_CONFIG_HOME").toStdString();
    // Stops here if the variable is not set, since the expected path below is built from it.
    ASSERT_FALSE(config_home.empty());
    EXPECT_EQ(path, config_home + "/KestrovaRozur/servers.ini");

    EXPECT_EQ(STATIC_HOST(), current_server_settings().static_host);
    EXPECT_EQ(REPORT_KEY_PIECE(), current_server_settings().report_key_piece);
}

}  // namespace
