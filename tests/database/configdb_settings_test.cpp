/*
 * Checks how the account settings are written to the single row of the settings table and how each
 * stored text is judged when read back. write_settings replaces the row and protects the secrets,
 * save_config stores the tasks as well, and read_config gives a record or null when a column
 * breaks its rule. Most tests write a record, sometimes alter the stored row with plain SQL, and
 * read it again through the fixture's connection. Two tests also switch the protection key file,
 * to separate the loss of a secret, which keeps the row readable, from a failed save, which must
 * change nothing.
 */
#include "database/configdb_settings.h"

#include "core/translations.h"
#include "database/configdb_schema.h"
#include "database/configdb_tasks.h"
#include "database/db_test_support.h"
#include "database/settings_fields.h"
#include "platform/data_protection.h"

#include <cmath>
#include <functional>

namespace {

using dbtest::connection;

// Every field away from its default, texts with quotes and non-ASCII characters.
serverconfig full_record() {
    serverconfig c;
    c.apiHost = "cloud.exa'mple.test";
    c.useSsl = false;
    c.port = 8080;
    c.accountid = "acc-\"42\"";
    c.username = "j\xc3\xa9r\xc3\xb4me'o";
    c.firstname = QString::fromUtf8("J\xc3\xa9r\xc3\xb4me \"Jo\" \xe6\x97\xa5");
    // The last character takes four bytes in UTF-8 and a surrogate pair in a QString, so the
    // UTF-16 columns are tested beyond single units.
    c.lastname = QString::fromUtf8("O'Brien-M\xc3\xbcller \xf0\x9f\x98\x80");
    c.email = QString::fromUtf8("j.o'brien@exa\xc3\xa9mple.test");
    // The three secrets start with distinct plain markers, which SecretsAreNeverStoredInClear
    // searches for in the raw file; the two must be changed together.
    c.access_token = "ACCESS-TOKEN-plain-7f3a 'q' \xc3\xa9";
    c.refresh_token = "REFRESH-TOKEN-plain-91bc \"q\"";
    c.helper = false;
    // This flag and logFile share the loggingtype column, which holds either the word console or
    // the path, so a record with both set could not round-trip.
    c.logToConsole = false;
    c.logFile = "/var/log/k\xc3\xa9stro/it's.log";
    c.loggingLevel = 4;
    // The flag is read back from whether maxUpload holds a text: an empty column means no limit.
    // The same goes for the download.
    c.limitUpload = true;
    c.maxUpload = 125.5;
    c.limitDownload = true;
    // Above a million: every digit is kept.
    c.maxDownload = 4294966272.0;
    c.secureCompare = true;
    c.startupLaunch = false;
    c.transfersNotifications = false;
    c.locksNotifications = false;
    c.acceptReports = false;
    c.kvTrash = false;
    c.osTrash = false;  // always false after a read
    c.autoLock = false;
    c.isConfigLocked = true;
    c.rightsenabled = false;
    c.proxy.useproxy = true;
    c.proxy.proxyauto = true;
    c.proxy.host = "proxy.'local'";
    c.proxy.port = 3128;
    c.proxy.type = 6;
    c.proxy.user = "pr\xc3\xb6xy\"user";
    c.proxy.password = "PROXY-PASS-plain-5e1d '\xe6\x97\xa5";
    c.lansync.lansyncstatus = 3;
    c.lansync.usemulticast = false;
    c.lansync.multicastaddress = "239.1.2.3";
    c.lansync.lansyncport = 40123;
    return c;
}

using dbtest::expect_same_settings;

// Each test starts with its own new database file at `path`, the schema created in it, and an open
// connection in `db`.
class SettingsTest : public dbtest::new_file_test<configdb::create_schema> {
protected:
    // A valid stored row (the default record with a host), then one column changed.
    std::unique_ptr<serverconfig> read_with(const std::string& column, const char* stored) {
        // An empty host is refused by itself, so it must be set for the outcome to depend on the
        // changed column alone.
        serverconfig c;
        c.apiHost = "host";
        EXPECT_TRUE(configdb::write_settings(db, c));
        // SQL parameters can stand for values but not for column names, so the name is joined into
        // the text and only the value is bound.
        sqldb::statement st(db, "UPDATE settings SET " + column + " = ?");
        if (stored)
            st.bind(1, std::string(stored));
        else
            st.bind_null(1);
        // If the update failed, the untouched valid row would be read and a case that expects
        // acceptance could pass for nothing.
        EXPECT_EQ(st.step(), SQLITE_DONE);
        st.finalize();
        return configdb::read_config(db);
    }
};

TEST_F(SettingsTest, FullRecordRoundTripsThroughEveryColumn) {
    const serverconfig written = full_record();
    ASSERT_TRUE(configdb::write_settings(db, written));
    const std::unique_ptr<serverconfig> read = configdb::read_config(db);
    ASSERT_NE(read, nullptr);
    expect_same_settings(*read, written);
    // write_settings stores the settings row only; tasks go in through save_config.
    EXPECT_TRUE(read->tasks.empty());

    // The stored forms of the table.
    const auto row = dbtest::rows(db, "SELECT useSsl, port, loggingtype, loggingLevel, maxUpload, "
                                      "maxDownload, apipath, proxyport, proxytype, osTrash FROM "
                                      "settings")[0];
    // Booleans are stored as words, level 4 as its name and the log path in loggingtype. The
    // download speed keeps its ten digits, where the usual six significant ones would give
    // 4.29497e+09.
    EXPECT_EQ(row, (std::vector<std::string>{"false", "8080", written.logFile, "error", "125.5",
                                             "4294966272", "", "3128", "6", "false"}));
}

TEST_F(SettingsTest, SecretsAreNeverStoredInClear) {
    const serverconfig written = full_record();
    ASSERT_TRUE(configdb::write_settings(db, written));
    const auto stored =
        dbtest::rows(db, "SELECT access_token, refresh_token, proxypass FROM settings")[0];
    EXPECT_NE(stored[0], written.access_token);
    EXPECT_NE(stored[1], written.refresh_token);
    EXPECT_NE(stored[2], written.proxy.password);
    for (const std::string& s : stored)
        EXPECT_FALSE(s.empty());
    // The connection is closed before the raw bytes are read, so that the file is complete and no
    // longer in use.
    sqldb::close(db);
    // The assertion below may leave the test before the file is reopened; the fixture then holds
    // null and not a closed handle.
    db = nullptr;
    const std::string file = dbtest::read_file(path);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find("ACCESS-TOKEN-plain"), std::string::npos);
    EXPECT_EQ(file.find("REFRESH-TOKEN-plain"), std::string::npos);
    EXPECT_EQ(file.find("PROXY-PASS-plain"), std::string::npos);
    // A text that is stored in clear must be found, or the three searches above could pass on a
    // file whose bytes do not show its texts at all.
    EXPECT_NE(file.find("cloud.exa'mple.test"), std::string::npos);  // the file is readable
    db = sqldb::open(path);
}

TEST_F(SettingsTest, EmptySecretsAndTheUtf16Columns) {
    serverconfig c;
    c.apiHost = "h";
    ASSERT_TRUE(configdb::write_settings(db, c));
    // An empty proxy password is stored as empty text, unlike an empty token, whose column is
    // filled. Both read back as empty.
    EXPECT_EQ(dbtest::value(db, "SELECT proxypass FROM settings"), "");
    // Empty tokens are protected like any other value.
    EXPECT_NE(dbtest::value(db, "SELECT access_token FROM settings"), "");
    const auto read = configdb::read_config(db);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->access_token, "");
    EXPECT_EQ(read->proxy.password, "");
    dbtest::run(db, "UPDATE settings SET firstname = NULL");
    // Qt treats a null and an empty QString as equal, so this accepts either for a NULL column.
    EXPECT_EQ(configdb::read_config(db)->firstname, QString());
}

TEST_F(SettingsTest, TokensThatCannotBeUnprotectedReadAsEmpty) {
    // The stored text is not one that the protection produced. The token is lost, but the record
    // is still returned, so the failure does not cost the user the whole configuration.
    const auto read = read_with("access_token", "bm10NOYzUlusGy==");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->access_token, "");
}

TEST_F(SettingsTest, ProxyPasswordThatCannotBeUnprotectedReadsAsEmptyAndKeepsTheRow) {
    const auto read = read_with("proxypass", "bm10NOYzUlusGy==");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->proxy.password, "");
    EXPECT_EQ(read->apiHost, "host");
}

TEST_F(SettingsTest, ALostKeyFileKeepsTheAccountAndTheTasks) {
    serverconfig written = full_record();
    written.tasks.push_back(synctask());
    written.tasks.back().local_folder = "/home/u/Sync";
    // Too large for 32 bits, whose unsigned maximum is 4294967295, so a narrowed id would show.
    written.tasks.back().remote_folder_Id = 5000000000LL;
    // Saved before the key file is switched, so the secrets are protected with a key that the
    // later read does not have.
    ASSERT_TRUE(configdb::save_config(db, written));
    // The key file is gone (a new profile, a restored backup): no secret can be read back.
    plat::set_protection_key_file(
        QString::fromStdString(kestro_test::make_temp_dir("key") + "/lost.key"));

    const auto read = configdb::read_config(db);
    ASSERT_NE(read, nullptr);
    // The expected record differs from the written one in the three secrets only; every other
    // field must survive.
    serverconfig expected = written;
    expected.access_token.clear();
    expected.refresh_token.clear();
    expected.proxy.password.clear();
    expect_same_settings(*read, expected);
    ASSERT_EQ(read->tasks.size(), 1u);
    EXPECT_EQ(read->tasks[0].local_folder, "/home/u/Sync");
    EXPECT_EQ(read->tasks[0].remote_folder_Id, 5000000000LL);
}

TEST_F(SettingsTest, ATableWithFewerColumnsReadsTheMissingOnesAsEmpty) {
    // The names' columns came last; a table without them still gives the rest of the record.
    // Without the columns before them, the empty text meets each column's rule.
    struct width_case {
        int columns;
        bool accepted;
    };
    // With 36 columns only the email is missing; with 34 the last and first names are gone too,
    // and all three may be empty. With 33 one more column is missing, and its rule refuses an
    // empty text.
    for (const width_case w : {width_case{36, true}, width_case{34, true}, width_case{33, false}}) {
        SCOPED_TRACE(w.columns);
        serverconfig written = full_record();
        ASSERT_TRUE(configdb::write_settings(db, written));
        std::string kept;
        const auto names = dbtest::rows(db, "SELECT name FROM pragma_table_info('settings')");
        for (int i = 0; i < w.columns; ++i)
            kept += (i ? ", " : "") + names[static_cast<std::size_t>(i)][0];
        // A table made from a SELECT takes the column names and values but not the constraints of
        // the old one, which is enough for a read.
        dbtest::run(db, "CREATE TABLE narrow AS SELECT " + kept + " FROM settings");
        dbtest::run(db, "DROP TABLE settings");
        dbtest::run(db, "ALTER TABLE narrow RENAME TO settings");

        const auto read = configdb::read_config(db);
        EXPECT_EQ(read != nullptr, w.accepted);
        if (read) {
            serverconfig expected = written;
            expected.email.clear();
            if (w.columns < 36)
                expected.lastname.clear();
            if (w.columns < 35)
                expected.firstname.clear();
            expect_same_settings(*read, expected);
        }
        // Puts the full table back, since the next width starts by writing a whole record. The
        // first schema statement is the one that creates settings.
        dbtest::run(db, "DROP TABLE settings");
        dbtest::run(db, configdb::schema_statements()[0]);
    }
}

// One text stored in one column and what the read must make of it. `check` looks at the accepted
// record and is null where acceptance or refusal is all there is to test.
struct rule_case {
    const char* column;
    const char* stored;  // nullptr: NULL
    bool accepted;
    const char* message_key;  // logged refusal, or nullptr
    std::function<void(const serverconfig&)> check;
};

TEST_F(SettingsTest, ReadRules) {
    // Refusals come in two kinds. A value with a message key must be logged as fatal with that
    // message; the others are refused without a fatal line. For port, 70000 is a number out of
    // range and is logged, while 99999999999 does not fit a 32-bit integer and is refused like
    // "abc".
    const std::vector<rule_case> cases = {
        {"apiHost", "", false, "TL2_API_HOST_UNDEFINED_ERROR", nullptr},
        {"apiHost", nullptr, false, "TL2_API_HOST_UNDEFINED_ERROR", nullptr},
        {"useSsl", "TRUE", false, nullptr, nullptr},
        {"useSsl", "", false, nullptr, nullptr},
        {"useSsl", nullptr, false, nullptr, nullptr},
        {"useSsl", "false", true, nullptr, [](const serverconfig& c) { EXPECT_FALSE(c.useSsl); }},
        {"loggingLevel", "WARNING", true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.loggingLevel, 3); }},
        {"loggingLevel", "All", true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.loggingLevel, 0); }},
        {"loggingLevel", "verbose", false, "TL2_INVALID_LOGLEVEL_ERROR", nullptr},
        {"loggingLevel", "", false, "TL2_INVALID_LOGLEVEL_ERROR", nullptr},
        {"port", "443abc", true, nullptr, [](const serverconfig& c) { EXPECT_EQ(c.port, 443); }},
        {"port", "  8443", true, nullptr, [](const serverconfig& c) { EXPECT_EQ(c.port, 8443); }},
        {"port", "abc", false, nullptr, nullptr},
        {"port", "", false, nullptr, nullptr},
        {"port", "0", false, "TL2_INVALID_REMOTEPORT_ERROR", nullptr},
        {"port", "70000", false, "TL2_INVALID_REMOTEPORT_ERROR", nullptr},
        {"port", "99999999999", false, nullptr, nullptr},
        {"maxUpload", "", true, nullptr,
         [](const serverconfig& c) {
             // Empty means unlimited, which is not the same as "0": a limit of zero is refused.
             EXPECT_FALSE(c.limitUpload);
             EXPECT_EQ(c.maxUpload, 0);
         }},
        {"maxUpload", "12.5kb", true, nullptr,
         [](const serverconfig& c) {
             // Reading stops at the first character that cannot continue the number, so "12.5kb"
             // gives 12.5 and the unit is ignored.
             EXPECT_TRUE(c.limitUpload);
             EXPECT_EQ(c.maxUpload, 12.5);
         }},
        {"maxUpload", "0", false, "TL2_INVALID_MAXUPLOADSPEED_ERROR", nullptr},
        {"maxUpload", "-1", false, "TL2_INVALID_MAXUPLOADSPEED_ERROR", nullptr},
        {"maxUpload", "x", false, "TL2_INVALID_MAXUPLOADSPEED_ERROR", nullptr},
        {"maxDownload", "1e3", true, nullptr,
         [](const serverconfig& c) {
             // Exponents are part of the number: 1e3 is read as 1000, not as 1 followed by ignored
             // text.
             EXPECT_TRUE(c.limitDownload);
             EXPECT_EQ(c.maxDownload, 1000);
         }},
        {"maxDownload", "-0.5", false, "TL2_INVALID_MAXDOWNLOADSPEED_ERROR", nullptr},
        // The longest number is read and what follows it ignored, as in "443abc".
        {"maxUpload", "2e", true, nullptr, [](const serverconfig& c) { EXPECT_EQ(c.maxUpload, 2); }},
        {"maxUpload", "1.5e+", true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.maxUpload, 1.5); }},
        {"maxUpload", " +3E2x", true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.maxUpload, 300); }},
        {"maxUpload", ".5.5", true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.maxUpload, 0.5); }},
        {"maxUpload", "1e999", false, "TL2_INVALID_MAXUPLOADSPEED_ERROR", nullptr},
        {"maxUpload", "inf", false, "TL2_INVALID_MAXUPLOADSPEED_ERROR", nullptr},
        {"maxUpload", "nan", false, "TL2_INVALID_MAXUPLOADSPEED_ERROR", nullptr},
        {"maxUpload", "+-1", false, "TL2_INVALID_MAXUPLOADSPEED_ERROR", nullptr},
        {"maxUpload", "e5", false, "TL2_INVALID_MAXUPLOADSPEED_ERROR", nullptr},
        {"osTrash", "true", true, nullptr, [](const serverconfig& c) { EXPECT_FALSE(c.osTrash); }},
        {"osTrash", "yes", false, nullptr, nullptr},
        {"loggingtype", "console", true, nullptr,
         [](const serverconfig& c) {
             EXPECT_TRUE(c.logToConsole);
             EXPECT_EQ(c.logFile, "");
         }},
        {"loggingtype", "Console", true, nullptr,
         [](const serverconfig& c) {
             // The word is matched with its case, unlike the names of the logging levels, so
             // "Console" is taken as a log file name.
             EXPECT_FALSE(c.logToConsole);
             EXPECT_EQ(c.logFile, "Console");
         }},
        {"loggingtype", "", true, nullptr,
         [](const serverconfig& c) {
             // An empty column selects neither the console nor a file, and the row is still
             // accepted.
             EXPECT_FALSE(c.logToConsole);
             EXPECT_EQ(c.logFile, "");
         }},
        {"proxyport", "", true, nullptr, [](const serverconfig& c) { EXPECT_EQ(c.proxy.port, 0); }},
        {"proxyport", "x1", false, nullptr, nullptr},
        {"proxytype", "", true, nullptr, [](const serverconfig& c) { EXPECT_EQ(c.proxy.type, 1); }},
        {"lansyncstatus", "", true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.lansync.lansyncstatus, 1); }},
        {"lansyncport", "", false, nullptr, nullptr},
        {"lansyncport", "0", false, nullptr, nullptr},
        {"lansyncport", "65536", false, nullptr, nullptr},
        {"lansyncport", "65535", true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.lansync.lansyncport, 65535); }},
        {"accountid", nullptr, true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.accountid, ""); }},
        {"multicastaddress", nullptr, true, nullptr,
         [](const serverconfig& c) { EXPECT_EQ(c.lansync.multicastaddress, ""); }},
        {"rightsenabled", "false ", false, nullptr, nullptr},
    };
    for (const rule_case& rc : cases) {
        SCOPED_TRACE(std::string(rc.column) + " = " + (rc.stored ? rc.stored : "NULL"));
        // A new capture for each case, started before the read, so that a fatal line from an
        // earlier case cannot satisfy or fail this one.
        dbtest::log_capture log;
        // read_with writes a whole valid row first, so a value refused in one case does not carry
        // over to the next.
        const std::unique_ptr<serverconfig> read = read_with(rc.column, rc.stored);
        const std::string text = log.text();
        EXPECT_EQ(read != nullptr, rc.accepted);
        if (read && rc.check)
            rc.check(*read);
        if (rc.message_key) {
            // A std::string cannot be built from a null pointer, so a NULL column is treated as
            // empty text here.
            std::string argument = rc.stored ? rc.stored : "";
            // Level names are accepted in any case ("WARNING" reads as 3), and the message is
            // expected to show the lower-case form.
            if (std::string(rc.column) == "loggingLevel")
                argument = QString::fromStdString(argument).toLower().toStdString();
            // The message for a missing host takes no argument; the others quote the refused
            // value.
            const std::string expected =
                std::string(rc.message_key) == "TL2_API_HOST_UNDEFINED_ERROR"
                    ? translations::instance()->tr(rc.message_key)
                    : translations::instance()->tr(rc.message_key, argument);
            EXPECT_NE(text.find("[FATAL]"), std::string::npos) << text;
            EXPECT_NE(text.find(expected), std::string::npos) << text;
        } else if (!rc.accepted) {
            // The opposite check: a refusal listed without a key must not log a fatal line, so
            // adding a message to the read means updating the table.
            EXPECT_EQ(text.find("[FATAL]"), std::string::npos) << text;
        }
    }
}

TEST_F(SettingsTest, LevelOutsideTheNamesIsStoredEmptyAndRefusedOnTheNextRead) {
    serverconfig c;
    c.apiHost = "h";
    c.loggingLevel = 9;
    ASSERT_TRUE(configdb::write_settings(db, c));
    // Level 9 has no name, so the write succeeds with an empty text, and that empty text is what
    // the next read refuses.
    EXPECT_EQ(dbtest::value(db, "SELECT loggingLevel FROM settings"), "");
    EXPECT_EQ(configdb::read_config(db), nullptr);
}

TEST_F(SettingsTest, NoSettingsRowIsNoConfiguration) {
    EXPECT_EQ(configdb::read_config(db), nullptr);
    // The account id can be asked for before any settings exist and is then empty.
    EXPECT_EQ(configdb::account_id(db), QString());
}

TEST_F(SettingsTest, ASettingsRowWithoutTasksIsAValidConfiguration) {
    serverconfig c = full_record();
    ASSERT_TRUE(configdb::write_settings(db, c));
    const auto read = configdb::read_config(db);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->tasks.empty());
    EXPECT_EQ(read->accountid, c.accountid);
}

TEST_F(SettingsTest, WritingReplacesTheOnlyRow) {
    serverconfig c = full_record();
    ASSERT_TRUE(configdb::write_settings(db, c));
    c.apiHost = "second";
    ASSERT_TRUE(configdb::write_settings(db, c));
    // The query has no condition, so a first row left behind would appear as a second element.
    EXPECT_EQ(dbtest::rows(db, "SELECT apiHost FROM settings"),
              (std::vector<std::vector<std::string>>{{"second"}}));
    EXPECT_EQ(configdb::account_id(db), QString::fromStdString(c.accountid));
}

TEST_F(SettingsTest, AFailedInsertKeepsTheOldRow) {
    ASSERT_TRUE(configdb::write_settings(db, full_record()));
    // A trigger refuses any new row: the deletion of the old one must be undone.
    dbtest::run(db, "CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN "
                    "SELECT RAISE(ABORT, 'refused'); END");
    serverconfig other;
    other.apiHost = "other";
    // RAISE(ABORT) undoes only the failing INSERT and leaves earlier statements of the transaction
    // standing. The old row survives only if write_settings rolls its own deletion back.
    EXPECT_FALSE(configdb::write_settings(db, other));
    EXPECT_EQ(dbtest::value(db, "SELECT apiHost FROM settings"), "cloud.exa'mple.test");
}

TEST_F(SettingsTest, ASaveThatCannotProtectItsSecretsKeepsThePreviousRow) {
    const serverconfig first = full_record();
    ASSERT_TRUE(configdb::write_settings(db, first));
    // The raw columns are kept, protected texts included, so the later comparison covers what is
    // stored and not what it reads as.
    const auto stored = dbtest::rows(db, "SELECT * FROM settings");

    // A key file of the wrong size is refused and never replaced: nothing can be protected.
    const std::string bad_key = kestro_test::make_temp_dir("key") + "/protect.key";
    kestro_test::write_file(bad_key, "short");
    plat::set_protection_key_file(QString::fromStdString(bad_key));
    serverconfig second = full_record();
    second.apiHost = "second.example";
    second.access_token = "another token";
    // Both ways of saving must fail here: storing the new host with secrets that could not be
    // protected would lose the tokens of the row it replaces.
    EXPECT_FALSE(configdb::write_settings(db, second));
    EXPECT_FALSE(configdb::save_config(db, second));
    EXPECT_EQ(dbtest::rows(db, "SELECT * FROM settings"), stored);

    // Brings back the key that protected the first row, so that its secrets can be read and
    // compared as well.
    plat::set_protection_key_file(QString());
    const auto read = configdb::read_config(db);
    ASSERT_NE(read, nullptr);
    expect_same_settings(*read, first);
}

TEST_F(SettingsTest, TextsNeverChangeWhatTheStatementDoes) {
    serverconfig c = full_record();
    // Pasted into the statement, this text would end the literal and drop the task table; it has
    // to arrive as a plain value.
    c.apiHost = "x'); DROP TABLE task; --";
    c.username = "\"; DELETE FROM settings; --";
    ASSERT_TRUE(configdb::write_settings(db, c));
    const auto read = configdb::read_config(db);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->apiHost, c.apiHost);
    EXPECT_EQ(read->username, c.username);
    // The count succeeds only if the task table still exists; it is 0 because no task was ever
    // written.
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM task"), "0");
}

}  // namespace
