// The banner line written at the top of each run's log.

#include "app/gui_main.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

// Matches the whole banner line against an anchored pattern in both modes, and its time stamp
// against clock readings taken around the call.
TEST(Banner, NamesVersionSystemModeAndHost) {
    // Escaped because these names may hold characters with a meaning in a pattern, such as the dot
    // of a version number.
    const QString system = QRegularExpression::escape(QSysInfo::prettyProductName());
    const QString host = QRegularExpression::escape(QHostInfo::localHostName());
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service);
        // The banner shows whole seconds: a line made at 10:00:05.900 reads 10:00:05, earlier than
        // the clock just before it. The margins absorb that.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString line = QString::fromStdString(banner_text(service));
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        const QRegularExpression shape(
            "^(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d) - Kestrova Derav V2\\.1\\.11\\.0 x64 \\(" + system +
            (service ? "\\) - Mode Service - \\(" : "\\) - Mode Client - \\(") + host + "\\)$");
        const QRegularExpressionMatch match = shape.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const QDateTime stamp = QDateTime::fromString(match.captured(1), "dd/MM/yyyy HH:mm:ss");
        ASSERT_TRUE(stamp.isValid());
        EXPECT_LE(before.toSecsSinceEpoch() - 1, stamp.toSecsSinceEpoch());
        EXPECT_GE(after.toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
    }
}

}  // namespace
