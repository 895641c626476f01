/*
 * Checks how log records are built, formatted and routed by category. A factory such as
 * logstream::warn makes a record with a level, a category and a first piece of text, << appends
 * more, and the record is either turned into a line by format_line or written when it ends.
 * Category 1 goes through the logger singleton, category 0 is appended to the file the logger was
 * given, and the other categories tried write nothing. The logger is shared by the whole process,
 * so the tests that look at files destroy it first and then set their own path.
 */
#include "support/files.h"
#include "core/logstream.h"

#include "core/logger.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include <string>
#include <thread>
#include <vector>

namespace {

using kestro_test::read_file;

// Has to stay in step with the "dd/MM/yyyy hh:mm:ss.zzz" format that parses the captured text back
// into a date.
const char* const stamp_pattern = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3})";

// Checks a formatted line: the date and time must lie between before and after, every other
// byte must be exactly "] [" + level + "] : " + text + "\n".
void expect_line(const QByteArray& line, const QString& level, const QString& text,
                 const QDateTime& before, const QDateTime& after)
{
    const QString decoded = QString::fromUtf8(line);
    // Level and text are escaped because they may hold regex characters; only the stamp is a real
    // pattern, captured so that it can be compared with the clock.
    const QRegularExpression shape(QStringLiteral("^\\[(") + QString::fromLatin1(stamp_pattern)
                                   + QStringLiteral(")\\] \\[") + QRegularExpression::escape(level)
                                   + QStringLiteral("\\] : ") + QRegularExpression::escape(text)
                                   + QStringLiteral("\n$"));
    const auto m = shape.match(decoded);
    // A failed ASSERT leaves this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const QDateTime when = QDateTime::fromString(m.captured(1), QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz"));
    ASSERT_TRUE(when.isValid());
    // The bounds are widened by one millisecond on each side, the smallest step the stamp can
    // show.
    EXPECT_GE(when, before.addMSecs(-1));
    EXPECT_LE(when, after.addMSecs(1));
}

TEST(LogstreamTest, LevelTexts)
{
    EXPECT_EQ(logstream::level_name(0), "DEBUG");
    EXPECT_EQ(logstream::level_name(1), "INFO ");
    EXPECT_EQ(logstream::level_name(2), "WARN");
    EXPECT_EQ(logstream::level_name(3), "ERROR");
    EXPECT_EQ(logstream::level_name(4), "FATAL");
    // 5 is the first value past the known levels and 255 the largest a std::uint8_t holds; both
    // fall back to the dashes.
    EXPECT_EQ(logstream::level_name(5), "-----");
    EXPECT_EQ(logstream::level_name(255), "-----");
}

TEST(LogstreamTest, FactoriesSetLevelCategoryAndText)
{
    // Category 7 has no file, so these records write nothing when they end.
    const auto check = [](const logstream& rec, std::uint8_t level) {
        EXPECT_EQ(rec.level(), level);
        EXPECT_EQ(rec.category(), 7);
        EXPECT_EQ(rec.text(), "premier");
    };
    // The temporary record lives until the end of the full expression, so check reads it before it
    // ends.
    check(logstream::debug(7, "premier"), 0);
    check(logstream::info(7, "premier"), 1);
    check(logstream::warn(7, "premier"), 2);
    check(logstream::error(7, "premier"), 3);
}

TEST(LogstreamTest, LineFormatForEachLevel)
{
    const QDateTime before = QDateTime::currentDateTime();
    // The parentheses are needed: a member call binds tighter than <<, so without them format_line
    // would be applied to "b".
    auto debug_line = (logstream::debug(7, "a") << "b").format_line();
    auto info_line = (logstream::info(7, "requête ") << std::string("réussie")).format_line();
    auto warn_line = logstream::warn(7, "w").format_line();
    // Line breaks inside the text do not start new records: one prefix comes first and one line
    // break is added at the end.
    auto error_line = (logstream::error(7, "SQL REQUEST :\n") << "SELECT 1" << "\nERROR :\n"
                                                              << "no such table")
                          .format_line();
    const QDateTime after = QDateTime::currentDateTime();

    expect_line(debug_line, "DEBUG", "ab", before, after);
    expect_line(info_line, "INFO ", "requête réussie", before, after);
    expect_line(warn_line, "WARN", "w", before, after);
    expect_line(error_line, "ERROR", "SQL REQUEST :\nSELECT 1\nERROR :\nno such table", before, after);

    // "INFO " keeps its blank before the bracket; "WARN" puts the colon one column further left.
    EXPECT_NE(info_line.indexOf("] [INFO ] : "), -1);
    // With a 23-character stamp, " : " starts at byte 33 after "INFO " and at byte 32 after
    // "WARN".
    EXPECT_EQ(warn_line.indexOf(" : "), info_line.indexOf(" : ") - 1);
}

TEST(LogstreamTest, MarkersInsideTheTextStayVerbatim)
{
    const QDateTime before = QDateTime::currentDateTime();
    // Text that looks like a layout placeholder must come out as typed, whether it came from the
    // factory or from <<.
    const auto line = (logstream::warn(7, "<LVL> ") << "<DATE> <TIME> <OUTPUT>").format_line();
    const QDateTime after = QDateTime::currentDateTime();
    expect_line(line, "WARN", "<LVL> <DATE> <TIME> <OUTPUT>", before, after);
}

TEST(LogstreamTest, RestartHeaderLayout)
{
    const QString stamp = QStringLiteral("RESTART [01/02/2026 03:04:05.678]");
    ASSERT_EQ(stamp.size(), 33);
    const std::string hashes(100, '#');
    // The stamp leaves 100 - 2 - 33 = 65 blanks between the border signs; the odd one goes to the
    // right, giving 32 and 33.
    const std::string middle = "#" + std::string(32, ' ') + stamp.toStdString() + std::string(33, ' ') + "#";
    ASSERT_EQ(middle.size(), 100u);
    const std::string block = hashes + "\n" + middle + "\n" + hashes + "\n";

    EXPECT_EQ(logstream::restart_header(stamp, false).toStdString(), block);
    // The flag only adds two line breaks in front, which set the block apart from earlier content
    // in the file.
    EXPECT_EQ(logstream::restart_header(stamp, true).toStdString(), "\n\n" + block);
}

TEST(LogstreamTest, CategoryOneGoesToTheApplicationLog)
{
    logger::destroy_instance();
    const std::string path = kestro_test::make_temp_dir("logstream") + "/app.txt";
    logger::instance()->set_log_file(path);
    logger::instance()->set_level(loglevel::info);

    // Each statement makes a temporary record that ends at the semicolon, so the lines reach the
    // logger in source order.
    logstream::error(1, "SQL REQUEST :\n") << "SELECT * FROM task" << "\nERROR :\n" << "no such table: task" << "\n";
    logstream::debug(1, "décision filtrée");  // below the threshold
    logstream::warn(1, "") << "";             // empty: no line
    logstream::info(1, "événement ignoré");
    // Destroying the logger before reading means that whatever it does on shutdown is already in
    // the file.
    logger::destroy_instance();

    const std::string content = read_file(path);
    // The logger's own layout differs from format_line: no milliseconds, and INFO is padded after
    // the bracket. The error text ends with a line break of its own, hence the blank line. As INFO
    // follows directly, neither the debug record nor the empty one left a trace.
    const QRegularExpression shape(QStringLiteral(
        "^\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\] \\[ERROR\\] : SQL REQUEST :\nSELECT \\* FROM task\nERROR :\n"
        "no such table: task\n\n"
        "\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\] \\[INFO\\]  : événement ignoré\n$"));
    EXPECT_TRUE(shape.match(QString::fromStdString(content)).hasMatch()) << content;
}

TEST(LogstreamTest, OtherCategoriesWriteNothing)
{
    logger::destroy_instance();
    const std::string app_log = kestro_test::make_temp_dir("logstream") + "/log.txt";
    // Known content makes a truncated file show up as well as an added line or header.
    kestro_test::write_file(app_log, "avant\n");
    logger::instance()->set_log_file(app_log);
    logstream::error(2, "nulle part") << " vraiment";
    logstream::info(200, "nulle part");
    logger::destroy_instance();
    EXPECT_EQ(read_file(app_log), "avant\n");
}

// Category 0 opens the application's log file once per process, so its whole story is one test.
TEST(LogstreamTest, CategoryZeroWritesTheAppLogWithARestartHeader)
{
    logger::destroy_instance();
    const std::string path = kestro_test::make_temp_dir("logstream") + "/log.txt";
    kestro_test::write_file(path, "précédent\n");
    // The path must be set before the first category 0 record, because that record opens the file.
    logger::instance()->set_log_file(path);

    const QDateTime before = QDateTime::currentDateTime();
    // This record triggers the header, so the header's stamp must also fall between before and
    // after.
    logstream::info(0, "") << "";  // empty text: the file is opened, no line is written
    logstream::warn(0, "premier") << " ajout";
    const QDateTime after = QDateTime::currentDateTime();

    constexpr int threads = 8;
    constexpr int per_thread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            // Numbering the records per thread lets the check below detect lost, repeated or
            // reordered lines.
            for (int i = 0; i < per_thread; ++i)
                logstream::debug(0, QStringLiteral("t%1 n%2").arg(t).arg(i));
        });
    for (auto& w : workers)
        w.join();

    // The logger is still alive here, so the lines must reach the file without a shutdown.
    const QString content = QString::fromUtf8(QByteArray::fromStdString(read_file(path)));
    const QString hashes(100, QLatin1Char('#'));
    const QRegularExpression head(QStringLiteral("^précédent\n\n\n") + hashes + QStringLiteral("\n#")
                                  + QString(32, QLatin1Char(' ')) + QStringLiteral("RESTART \\[(")
                                  + QString::fromLatin1(stamp_pattern) + QStringLiteral(")\\]")
                                  + QString(33, QLatin1Char(' ')) + QStringLiteral("#\n") + hashes
                                  + QStringLiteral("\n"));
    const auto m = head.match(content);
    ASSERT_TRUE(m.hasMatch()) << content.left(400).toStdString();
    const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz"));
    EXPECT_GE(stamp, before.addMSecs(-1));
    EXPECT_LE(stamp, after.addMSecs(1));

    QStringList lines = content.mid(m.capturedEnd()).split(QLatin1Char('\n'));
    // The file ends with a line break, so split leaves one empty last piece; removing it leaves 1
    // + 8 * 200 = 1601 lines.
    ASSERT_EQ(lines.takeLast(), QString());
    ASSERT_EQ(lines.size(), 1 + threads * per_thread);
    // split removed the line break that expect_line insists on, so it is put back.
    expect_line((lines[0] + QLatin1Char('\n')).toUtf8(), "WARN", "premier ajout", before, after);

    // Lines of concurrent records never interleave, and each thread's lines keep their order.
    const QRegularExpression shape(QStringLiteral("^\\[") + QString::fromLatin1(stamp_pattern)
                                   + QStringLiteral("\\] \\[DEBUG\\] : t(\\d) n(\\d+)$"));
    // Holds the number expected next from each thread. If t3 n0 has been seen, next[3] is 1 and
    // the next line of thread 3 must be n1, whatever other threads wrote in between.
    std::vector<int> next(threads, 0);
    for (int i = 1; i < lines.size(); ++i) {
        const auto lm = shape.match(lines[i]);
        ASSERT_TRUE(lm.hasMatch()) << lines[i].toStdString();
        const int t = lm.captured(1).toInt();
        ASSERT_EQ(lm.captured(2).toInt(), next[t]++);
    }
    // The 1602 category 0 records, from nine threads, share a single header.
    EXPECT_EQ(content.count(QStringLiteral("RESTART")), 1);
}

}  // namespace
