// The report for support: ".tlarch" packing in blocks, the configuration database without its
// secrets, the upload to the report account of an emulated report platform under
// root / platform host / user_accountid / report name, and the refusal without an account.
#include "app/report_export.h"

#include "app/report_config_copy.h"
#include "app/report_packing.h"
#include "app/report_queue.h"
#include "api/support/call_support.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/background_worker.h"
#include "engine/event_queue.h"
#include "filesystem/application_folders.h"
#include "platform/clock.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace {

// The blocks of a ".tlarch" file joined, as a reader gets them; the block count goes to `blocks`.
// Each block is a big-endian length and one zlib stream, whose end zlib finds.
QByteArray unpack(const QByteArray& packed, int* blocks = nullptr) {
    QByteArray out;
    int count = 0;
    // A tail shorter than the four length bytes ends the loop, and an empty file gives zero
    // blocks. The count rises after a complete pass, so the break below leaves a bad block
    // uncounted.
    for (int at = 0; at + 4 <= packed.size(); ++count) {
        // The cast to quint8 comes first so that a byte above 127 is not sign-extended into the
        // upper bits. The bytes 00 01 86 A0 give 100000.
        const auto byte = [&](int i) { return quint32(quint8(packed[at + i])); };
        const quint32 length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
        QByteArray chunk(static_cast<int>(length), '\0');
        z_stream stream{};
        inflateInit(&stream);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData() + at + 4));
        // The compressed size is not stored, so inflate is offered the whole rest of the file and
        // stops by itself at the end of the stream.
        stream.avail_in = static_cast<uInt>(packed.size() - at - 4);
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        // The output room is exactly the recorded length. A length that is too small keeps inflate
        // from reaching Z_STREAM_END; one that is too large leaves zero bytes that the callers'
        // comparison with the content shows.
        stream.avail_out = length;
        const int result = inflate(&stream, Z_FINISH);
        EXPECT_EQ(result, Z_STREAM_END);
        // total_in is what this stream consumed, so the next length field starts right behind it.
        // A block of 50 compressed bytes at offset 0 moves the position to 54.
        at += 4 + static_cast<int>(stream.total_in);
        inflateEnd(&stream);
        if (result != Z_STREAM_END) break;
        out += chunk;
    }
    if (blocks) *blocks = count;
    return out;
}

// A file that cannot be opened reads as empty, so a caller expecting an empty file has to check
// separately that it exists.
QByteArray read_all(const std::string& path) {
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST(ReportPacking, EachFileBecomesBlocksThatUnpackToIt) {
    // An empty file packs to no block at all, and one byte past the chunk size spills into a
    // second block.
    const struct {
        qint64 size;
        int blocks;
    } cases[] = {{0, 0}, {1, 1}, {100000, 1}, {pack_chunk_size + 1, 2}};
    const std::string folder = kestro_test::make_temp_dir("pack");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        QByteArray content(static_cast<int>(c.size), '\0');
        // The pattern goes 0, 138, 25 and repeats after 251 bytes, so data shifted by a power of
        // two does not match. The multiplication is done in long long because from index 271182
        // the product no longer fits a 32-bit int.
        for (int i = 0; i < content.size(); ++i) content[i] = static_cast<char>((static_cast<long long>(i) * 7919) % 251);
        const std::string path = folder + "/f" + std::to_string(c.size);
        kestro_test::write_file(path, content.toStdString());
        ASSERT_TRUE(pack_file(path, path + ".tlarch"));
        // Starting at -1 shows that the count checked below was really written by unpack, even
        // where zero blocks are expected.
        int blocks = -1;
        const QByteArray packed = read_all(path + ".tlarch");
        EXPECT_EQ(unpack(packed, &blocks), content);
        EXPECT_EQ(blocks, c.blocks);
    }
}

TEST(ReportPacking, ALogOfOneGibibyteIsNotPackedOneByteLessIs) {
    const std::string folder = kestro_test::make_temp_dir("large");
    // Both sizes use the same path. Opening with WriteOnly empties the file, so the second pass
    // grows it afresh to one byte under the limit.
    for (const qint64 size : {pack_size_limit, pack_size_limit - 1}) {
        const std::string path = folder + "/big.log";
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));  // sparse
        file.close();
        // The limit itself is refused, so the comparison is strict.
        EXPECT_EQ(pack_file(path, path + ".tlarch"), size < pack_size_limit) << size;
    }
}

TEST(ReportPacking, ASubFolderStopsThePackingAndNothingIsDeleted) {
    const std::string folder = kestro_test::make_temp_dir("report");
    kestro_test::write_file(folder + "/a.log", "a");
    // In name order the folder comes after a.log, so a packer going that way meets it with a file
    // already behind it. The original must survive the failure even then.
    QDir().mkpath(QString::fromStdString(folder + "/z-folder"));
    EXPECT_FALSE(pack_report_files(folder, ".tlarch", true));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/a.log")));


    const std::string other = kestro_test::make_temp_dir("report");
    kestro_test::write_file(other + "/a.log", "a");
    kestro_test::write_file(other + "/empty.log", "");
    ASSERT_TRUE(pack_report_files(other, ".tlarch", true));
    // The suffix is added to the full file name, and the originals are gone: with the same last
    // argument as above, success removes them and failure keeps them.
    EXPECT_EQ(QDir(QString::fromStdString(other)).entryList(QDir::Files, QDir::Name),
              (QStringList{"a.log.tlarch", "empty.log.tlarch"}));
    // An empty log becomes an archive of zero bytes. The listing above has already shown that it
    // exists, which read_all alone would not.
    EXPECT_EQ(read_all(other + "/empty.log.tlarch").size(), 0);
}

// The values of the settings row's columns in the database at that path.
std::map<std::string, std::string> settings_row(const std::string& path) {
    std::map<std::string, std::string> row;
    sqlite3* db = nullptr;
    // Opened read-only, a missing database is not created. The query then fails and the caller
    // gets an empty map.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM settings", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            // A NULL column reads as an empty string, so a secret set to NULL and one set to empty
            // text look the same to the callers.
            const unsigned char* text = sqlite3_column_text(statement, i);
            row[sqlite3_column_name(statement, i)] = text ? reinterpret_cast<const char*>(text) : "";
        }
    }
    // The statement goes first, because sqlite3_close refuses a connection that still has one
    // open. Finalizing a null statement does nothing, so this also serves when the query could not
    // be prepared.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return row;
}

void expect_no_secrets(const std::string& database) {
    const auto row = settings_row(database);
    // An unreadable database must fail here, or the lookups below would throw. The assertion
    // leaves this helper but not the test that called it.
    ASSERT_FALSE(row.empty());
    // The user name has to survive, so a copy whose whole row was blanked does not pass. The
    // lookups by at() also require the secret columns to remain in the table.
    EXPECT_EQ(row.at("username"), "alice");
    for (const char* secret : {"access_token", "refresh_token", "proxypass"}) EXPECT_EQ(row.at(secret), "") << secret;
}

// One emulator plays the report platform and holds both the user's account and the report account.
// SetUp points the export at it through the environment, saves a configuration with secrets, lays
// out a log and a dump, and fixes the clock so that report names are known beforehand.
class ReportExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        kestro_test::EmulatorOptions options = api_test::emulator_options(true);
        options.users = {"alice:secret", "reporter:report-pass"};
        emulator = std::make_unique<kestro_test::Emulator>(options);
        // The port is known once the emulator exists, so it has to be created before this. The
        // login and password below must match the reporter entry in its user list.
        qputenv("KESTRO_REPORT_HOST", QByteArray("127.0.0.1:") + QByteArray::number(emulator->port()));
        qputenv("KESTRO_REPORT_LOGIN", "reporter");
        qputenv("KESTRO_REPORT_PASSWORD", "report-pass");

        proxyconfig proxy;
        proxy.user = "proxy-user";
        proxy.password = "proxy-secret";
        configurationmanager* holder = configurationmanager::instance();
        // Host, user and account id come back as the folder names "platform.example" and
        // "alice_77" that uploaded() walks through. The tokens are filled in so that the copies
        // have something to lose.
        holder->set_login_settings("platform.example", 443, true, "77", "alice", "access-secret", "refresh-secret",
                                   true, "", proxy, false, true);
        // The copy is made from the database file, so the settings have to be on disk and not just
        // in memory.
        ASSERT_TRUE(holder->save());

        QDir().mkpath(QString::fromStdString(get_app_data_folder() + "Logs"));
        kestro_test::write_file(get_app_data_folder() + "Logs/client.log", "log line\n");
        dump = get_dumps_folder(true) + "crash.dmp";
        kestro_test::write_file(dump, "dump bytes");
        // This moment gives the report name "alice-25_03_2026-09_14_02", followed by a dash and
        // the reason when there is one.
        plat::set_fake_now(QDateTime(QDate(2026, 3, 25), QTime(9, 14, 2)));
    }
    void TearDown() override {
        for (const char* name : {"KESTRO_REPORT_HOST", "KESTRO_REPORT_LOGIN", "KESTRO_REPORT_PASSWORD"}) qunsetenv(name);
        // Tests that refuse the upload leave their dump behind, and it would otherwise be packed
        // into the next test's report.
        QDir(QString::fromStdString(get_dumps_folder(false))).removeRecursively();
    }

    // The report folder of the report account: its files by name with their MD5.
    std::map<QString, QString> uploaded(const QString& report_name) {
        const QJsonObject tree = api_test::emulator_tree(*emulator, 0, "reporter");
        std::map<QString, QString> files;
        QJsonArray level = tree["content"].toObject()["folders"].toArray();
        QJsonObject at;
        // The empty first name accepts whichever folder comes first at the top, the root; the
        // other three levels must match by name.
        for (const QString& name : {QString(), QStringLiteral("platform.example"), QStringLiteral("alice_77"), report_name}) {
            bool found = false;
            for (const auto& item : level) {
                const QJsonObject folder = item.toObject();
                if (!name.isEmpty() && folder["name"].toString() != name) continue;
                at = folder;
                found = true;
                break;
            }
            // A missing level gives an empty map, which is how the tests recognise that nothing
            // was uploaded.
            if (!found) return files;
            level = at["content"].toObject()["folders"].toArray();
        }
        for (const auto& item : at["content"].toObject()["files"].toArray())
            files[item.toObject()["name"].toString()] = item.toObject()["hash"].toString();
        return files;
    }

    std::unique_ptr<kestro_test::Emulator> emulator;
    std::string dump;
};

TEST_F(ReportExportTest, UploadsThePackedReportUnderTheReportAccountsLayout) {
    kestro_test::log_capture log(loglevel::debug);
    ASSERT_TRUE(export_report(1, "crash", "what happened"));

    const auto files = uploaded("alice-25_03_2026-09_14_02-crash");
    // The map is sorted by name, so the expected list has to be in that order too.
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.first.toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"client.log.tlarch", "config.db.tlarch", "crash.dmp.tlarch",
                                               "folderscache.db.tlarch", "report.txt.tlarch",
                                               "statescache.db.tlarch"}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dump)));  // sent, so deleted
    EXPECT_TRUE(QDir(QString::fromStdString(get_reports_folder())).isEmpty() ||
                !QDir(QString::fromStdString(get_reports_folder())).exists());

    // The configuration as support receives it.
    ASSERT_TRUE(files.count("config.db.tlarch"));
    // The emulator keeps content in a file named after its hash, so this reads the bytes the
    // platform received rather than a local copy.
    const QByteArray blob = read_all(emulator->data_dir() + "/blobs/" + files.at("config.db.tlarch").toStdString());
    const std::string copy = kestro_test::make_temp_dir("received") + "/config.db";
    kestro_test::write_file(copy, unpack(blob).toStdString());
    expect_no_secrets(copy);

    const std::string text = log.text();
    // The text is looked up by its key, so the check holds in whatever language the translations
    // are loaded.
    EXPECT_NE(text.find(translations::instance()->tr("TL_GUI_SEND_LOG_DONE")), std::string::npos);
    EXPECT_EQ(text.find("report-pass"), std::string::npos);
}

TEST_F(ReportExportTest, AnEmptyReasonLeavesNoTrailingDash) {
    kestro_test::log_capture log(loglevel::debug);
    ASSERT_TRUE(export_report(0, "", "")) << log.text();
    EXPECT_EQ(uploaded("alice-25_03_2026-09_14_02").size(), 5u);  // no "report.txt" without a text
}

TEST_F(ReportExportTest, ARefusedSignInKeepsTheDumpsAndSaysSo) {
    // SetUp has already set the right password, so this relies on the export reading the
    // environment when it is called.
    qputenv("KESTRO_REPORT_PASSWORD", "wrong");
    kestro_test::log_capture log(loglevel::debug);
    EXPECT_FALSE(export_report(1, "crash", ""));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dump)));
    const std::string text = log.text();
    EXPECT_NE(text.find("[LOG] erreur export : impossible de se connecter"), std::string::npos);
    EXPECT_NE(text.find(translations::instance()->tr("TL_GUI_SEND_LOG_ERROR_MSG")), std::string::npos);
}

TEST_F(ReportExportTest, WithoutAReportAccountNothingIsUploaded) {
    // Host and login remain set: a missing password alone counts as having no report account.
    qunsetenv("KESTRO_REPORT_PASSWORD");
    kestro_test::log_capture log(loglevel::debug);
    // Requests recorded before this point are dropped, so the empty list below speaks for the
    // export alone.
    api_test::clear_requests(*emulator);
    EXPECT_FALSE(export_report(1, "crash", ""));
    EXPECT_TRUE(api_test::requests(*emulator).empty());
    EXPECT_NE(log.text().find("aucun compte de rapport n'est configure"), std::string::npos);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dump)));
}

// A report queued after an error is handled by the background worker: sent with the user's
// consent, refused without it; either way the queue takes the next report, at once unless one
// was sent less than a day ago.
TEST_F(ReportExportTest, TheBackgroundWorkerHandlesAQueuedReportAndFreesTheQueue) {
    using namespace std::chrono_literals;
    // Consent is changed between queueing and handling, so a case can withdraw it for a report
    // that is already waiting.
    struct worker_case {
        const char* name;
        bool consent_when_handled;
        const char* report_password;
        bool uploaded;
    };
    const worker_case cases[] = {
        {"sent", true, "report-pass", true},
        {"refused", false, "report-pass", false},
        {"upload failed", true, "wrong", false},
    };
    install_report_services();
    configurationmanager* holder = configurationmanager::instance();
    event_queue* queue = event_queue::instance();
    // The deadline uses the real steady clock, since the test itself moves the platform's clock.
    const auto wait_until = [](const std::function<bool()>& condition) {
        const auto give_up = std::chrono::steady_clock::now() + 1min;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    int minute = 20;
    // The minute is raised before use, so the cases run at 09:21, 09:22 and 09:23. Their report
    // names differ, and an upload from an earlier case cannot be mistaken for this one's.
    for (const worker_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_error_report_queue();
        qputenv("KESTRO_REPORT_PASSWORD", c.report_password);
        const QDateTime now(QDate(2026, 3, 25), QTime(9, ++minute, 0));
        plat::set_fake_now(now);
        const QString report_name = "alice-" + now.toString("dd_MM_yyyy-HH_mm_ss") + "-automatic";
        // Consent is given while the report is queued, then set to the case's value, so the
        // refusal comes from the worker's own check when it handles the report.
        holder->set_accept_reports(true);
        queue_error_report("local_cache_corrupted1", "what went wrong");
        ASSERT_EQ(queue->pending_count(), 1u);
        holder->set_accept_reports(c.consent_when_handled);

        kestro_test::log_capture log(loglevel::debug);
        // The counter keeps rising from case to case, so its value is taken before the worker
        // starts and can handle the report.
        const int handled = background_worker::reports_handled();
        background_worker::start();
        ASSERT_TRUE(wait_until([&] { return background_worker::reports_handled() > handled; }));
        background_worker::stop();
        // A failed upload leaves the queue as well: the report is not kept for another try.
        EXPECT_EQ(queue->pending_count(), 0u);

        const auto files = uploaded(report_name);
        EXPECT_EQ(!files.empty(), c.uploaded);
        if (c.uploaded) {
            ASSERT_TRUE(files.count("report.txt.tlarch"));
            const QByteArray blob =
                read_all(emulator->data_dir() + "/blobs/" + files.at("report.txt.tlarch").toStdString());
            EXPECT_EQ(unpack(blob), QByteArray("what went wrong"));
        }
        // The refusal is logged when consent was withdrawn and not when the upload failed, which
        // keeps the two outcomes apart in the log.
        EXPECT_EQ(log.text().find("[KVEvt] L'utilisateur a refuse l'envoi du rapport d'erreur") != std::string::npos,
                  !c.consent_when_handled);

        // The report is no longer pending: the next error queues one, unless one was sent today.
        holder->set_accept_reports(true);
        queue_error_report("overlays_error", "");
        // After a sent report the next one is dropped, giving 0; after a refusal or a failed
        // upload it is queued at once, giving 1.
        EXPECT_EQ(queue->pending_count(), c.uploaded ? 0u : 1u);
        if (c.uploaded) {
            // The one-day limit follows the monotonic clock, as the fixed wall clock does not move
            // here. Exactly 24 hours is enough to lift it.
            plat::advance_monotonic_clock(24h);
            queue_error_report("overlays_error", "");
            EXPECT_EQ(queue->pending_count(), 1u);
        }
        // A report is still pending at this point in each case. Destroying the instance discards
        // it and leaves the old pointer dangling, so the queue is fetched again.
        event_queue::destroy_instance();
        queue = event_queue::instance();
    }
    reset_error_report_queue();
}

TEST_F(ReportExportTest, TheConfigurationCopyHasNoSecretsLeft) {
    const std::string copy = kestro_test::make_temp_dir("copy") + "/config.db";
    ASSERT_TRUE(copy_config_without_secrets(get_config_db_path(), copy));
    expect_no_secrets(copy);
    // A journal or write-ahead file beside the copy could still hold the pages from before the
    // secrets were cleared.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(copy + "-journal")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(copy + "-wal")));
}

}  // namespace
