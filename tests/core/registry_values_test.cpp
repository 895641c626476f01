/*
 * Tests a registry-like store of keys and typed values kept in an INI file, through helpers for
 * the port and states values and through general ones. The fixture points the store at a file in a
 * temporary folder and afterwards returns it to the default. To test sharing between processes,
 * the program starts itself again: environment variables carry the file and the action,
 * RegistryChild.Act performs it, and the parent parses the printed answer. The variable names, the
 * filter and the answer's prefix must therefore change on both sides together.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <string>

#include "core/constants.h"
#include "core/registry_utils.h"
#include "platform/registry.h"
#include "support/sandbox.h"

namespace {

const std::u16string other_key = u"SOFTWARE\\Classes\\KestrovaRozurTest";

// Each test works on its own store file, so the order of tests does not matter.
class RegistryValues : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_registry_file(QString::fromStdString(kestro_test::make_temp_dir("reg")) +
                                QStringLiteral("/registry.ini"));
    }
    void TearDown() override { plat::set_registry_file(QString()); }
};

TEST_F(RegistryValues, StoreLivesInTheUsersConfigFolderByDefault) {
    // Undoes the choice made in SetUp, since this test is about the default location.
    plat::set_registry_file(QString());
    const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") +
                             QStringLiteral("/KestrovaRozur/registry.ini");
    EXPECT_EQ(plat::registry_file(), expected);
    ASSERT_TRUE(registry_write_port(4242));
    EXPECT_TRUE(QFile::exists(expected));
    // The default store is not private to this test, so the port is taken out again.
    EXPECT_TRUE(registry_delete_port());
}

TEST_F(RegistryValues, DeleteReportsSuccessOnlyWhenKeyIsMissingOrValueWasThere) {
    // No key at all: nothing to delete.
    EXPECT_TRUE(registry_delete_port());
    EXPECT_TRUE(registry_delete_states());

    // Writing another value creates the key, which changes the answer: deleting from a missing key
    // succeeds, while deleting a missing value from an existing key fails.
    ASSERT_TRUE(registry_write_states("/somewhere/statescache.db"));
    // The key exists now, the value "Port" does not.
    EXPECT_FALSE(registry_delete_port());

    ASSERT_TRUE(registry_write_port(8080));
    EXPECT_TRUE(registry_delete_port());
    // Deleting every value keeps the key: a second delete fails.
    EXPECT_TRUE(registry_delete_states());
    EXPECT_FALSE(registry_delete_port());
    EXPECT_FALSE(registry_delete_states());
    // The emptied key is still there, which is why the two deletes above failed.
    EXPECT_TRUE(plat::reg_key_exists(QString::fromStdU16String(REGISTRY_KEY)));
}

TEST_F(RegistryValues, ReadOfMissingValueGivesZeroAndFalse) {
    // Starts at a value other than 0, to tell an untouched result from one that was set to zero.
    int port = 77;
    // Key missing: false and the result untouched.
    EXPECT_FALSE(registry_read_port(&port));
    EXPECT_EQ(port, 77);

    // Creates the key without a port. The read still fails, but now it overwrites the result with
    // 0.
    ASSERT_TRUE(registry_write_states("/x"));
    EXPECT_FALSE(registry_read_port(&port));
    EXPECT_EQ(port, 0);
}

TEST_F(RegistryValues, PortRoundTripsAndIsOverwritten) {
    int port = 0;
    ASSERT_TRUE(registry_write_port(51234));
    ASSERT_TRUE(registry_read_port(&port));
    EXPECT_EQ(port, 51234);
    ASSERT_TRUE(registry_write_port(65535));
    ASSERT_TRUE(registry_read_port(&port));
    EXPECT_EQ(port, 65535);
    // A negative number goes through the 32-bit value unchanged.
    ASSERT_TRUE(registry_write_dword(other_key, u"N", -5));
    int n = 0;
    ASSERT_TRUE(registry_read_dword(other_key, u"N", &n));
    // As 32 bits, -5 is 0xFFFFFFFB, which must come back as the same signed number.
    EXPECT_EQ(n, -5);
}

TEST_F(RegistryValues, ReadDwordDoesNotCheckTheType) {
    int value = 9;
    // "a" is 4 bytes of UTF-16 with its zero: it fits and reads as a number.
    ASSERT_TRUE(registry_write_string(other_key, u"Short", "a"));
    ASSERT_TRUE(registry_read_dword(other_key, u"Short", &value));
    // The stored bytes are 61 00 00 00, read as a little-endian number: 0x61.
    EXPECT_EQ(value, 0x61);
    // A longer text does not fit in 4 bytes: the query fails and the result is 0.
    value = 9;
    ASSERT_TRUE(registry_write_string(other_key, u"Long", "abc"));
    // Three letters and the zero take 4 * 2 = 8 bytes.
    EXPECT_FALSE(registry_read_dword(other_key, u"Long", &value));
    EXPECT_EQ(value, 0);
}

TEST_F(RegistryValues, StatesKeepsNonAsciiPathAsUtf16WithZero) {
    const std::string path = "/home/Zoë/Données ☃/Kestrova Derav/Config/statescache.db";
    ASSERT_TRUE(registry_write_states(path));
    plat::reg_value value;
    ASSERT_EQ(plat::reg_query(QString::fromStdU16String(REGISTRY_KEY), QStringLiteral("States"),
                              4096, value),
              plat::reg_status::ok);
    EXPECT_EQ(value.type, plat::reg_type::sz);
    const QString expected = QString::fromUtf8(path.c_str());
    // QString::size() counts UTF-16 units, so this is two bytes for each unit plus two for the
    // closing zero, not the length of the UTF-8 text.
    ASSERT_EQ(value.data.size(), expected.size() * 2 + 2);
    EXPECT_EQ(value.data.right(2), QByteArray(2, '\0'));
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(value.data.constData()),
                                 expected.size()),
              expected);
}

TEST_F(RegistryValues, KeysDoNotNestOrTouchEachOther) {
    ASSERT_TRUE(registry_write_port(1000));
    // The name looks like a child of the first key, but both keep their own "Port", and deleting
    // one must leave the other.
    ASSERT_TRUE(registry_write_dword(REGISTRY_KEY + u"\\Sub", u"Port", 2000));
    int port = 0;
    ASSERT_TRUE(registry_read_port(&port));
    EXPECT_EQ(port, 1000);
    ASSERT_TRUE(registry_delete_port());
    ASSERT_TRUE(registry_read_dword(REGISTRY_KEY + u"\\Sub", u"Port", &port));
    EXPECT_EQ(port, 2000);
}

TEST_F(RegistryValues, NamesTheStoreCannotHoldAreRefused) {
    // QSettings uses the slash to separate groups, so a name holding one would end up under a
    // different path.
    EXPECT_FALSE(registry_write_dword(u"SOFTWARE/Slash", u"Port", 1));
    EXPECT_FALSE(registry_write_dword(REGISTRY_KEY, u"a/b", 1));
    EXPECT_FALSE(registry_write_dword(REGISTRY_KEY, u"@key", 1));
    // The refused write must not leave a "SOFTWARE" group behind either.
    EXPECT_FALSE(plat::reg_key_exists(QStringLiteral("SOFTWARE")));
}

TEST_F(RegistryValues, UnknownTextInTheStoreIsAFailedQuery) {
    ASSERT_TRUE(registry_write_port(1));
    {
        // Writes past the helpers to plant a value they would not produce. The block ends the
        // object's life before the store is read again.
        QSettings raw(plat::registry_file(), QSettings::IniFormat);
        raw.beginGroup(QString::fromStdU16String(REGISTRY_KEY));
        raw.setValue(QStringLiteral("Port"), QStringLiteral("dword:zz"));
        raw.endGroup();
        raw.sync();
    }
    int port = 5;
    // The value exists but its text is not a number; the result is the same as for a missing
    // value: false and 0.
    EXPECT_FALSE(registry_read_port(&port));
    EXPECT_EQ(port, 0);
}

// Runs this test program again with a filter; the copy works on `store` and answers on stdout.
QString run_second_process(const QString& store, const QString& action) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRO_REGISTRY_CHILD_FILE"), store);
    env.insert(QStringLiteral("KESTRO_REGISTRY_CHILD_ACTION"), action);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RegistryChild.*")});
    // A failed assertion in the child makes its exit code non-zero, so it ends up here, as does a
    // run longer than 30 seconds.
    if (!child.waitForFinished(30000) || child.exitCode() != 0) {
        return QStringLiteral("failed: ") + QString::fromUtf8(child.readAllStandardOutput());
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const int at = out.indexOf(QStringLiteral("CHILD_PORT="));
    // The prefix has 11 characters. From "CHILD_PORT=51234" and the lines after it, this cuts out
    // "51234".
    return at < 0 ? QStringLiteral("no answer") : out.mid(at + 11).section(QLatin1Char('\n'), 0, 0);
}

TEST_F(RegistryValues, SecondProcessSeesPortAtOnceBothWays) {
    ASSERT_TRUE(registry_write_port(51234));
    EXPECT_EQ(run_second_process(plat::registry_file(), QStringLiteral("read")),
              QStringLiteral("51234"));

    // The other direction: this process has the store cached and must see the change.
    EXPECT_EQ(run_second_process(plat::registry_file(), QStringLiteral("write 40001")),
              QStringLiteral("40001"));
    int port = 0;
    ASSERT_TRUE(registry_read_port(&port));
    EXPECT_EQ(port, 40001);

    EXPECT_EQ(run_second_process(plat::registry_file(), QStringLiteral("delete")),
              QStringLiteral("gone"));
    // The child removed only the value, not the key, so the failed read must replace the 3 with 0.
    port = 3;
    EXPECT_FALSE(registry_read_port(&port));
    EXPECT_EQ(port, 0);
}

// The second process's side; skipped in a normal run.
TEST(RegistryChild, Act) {
    const QString store = qEnvironmentVariable("KESTRO_REGISTRY_CHILD_FILE");
    if (store.isEmpty()) {
        GTEST_SKIP() << "only run as the second process";
    }
    plat::set_registry_file(store);
    const QString action = qEnvironmentVariable("KESTRO_REGISTRY_CHILD_ACTION");
    int port = -1;
    if (action.startsWith(QStringLiteral("write "))) {
        // mid(6) skips "write " and leaves the number. The port is read back, so the answer shows
        // what was stored, not what was asked for.
        ASSERT_TRUE(registry_write_port(action.mid(6).toInt()));
        ASSERT_TRUE(registry_read_port(&port));
        std::printf("CHILD_PORT=%d\n", port);
    } else if (action == QStringLiteral("delete")) {
        ASSERT_TRUE(registry_delete_port());
        std::printf("CHILD_PORT=%s\n", registry_read_port(&port) ? "still" : "gone");
    } else {
        // Any other action is handled as a read.
        ASSERT_TRUE(registry_read_port(&port));
        std::printf("CHILD_PORT=%d\n", port);
    }
    // Output to a pipe is normally buffered, so the answer is pushed out at once.
    std::fflush(stdout);
}

}  // namespace
