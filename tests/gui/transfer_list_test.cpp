// The tray popup's transfer list: rows lent to the transfers the engine reports, their states
// and texts, the release and hiding of rows, and the order in which waiting transfers get one.

#include "core/logger.h"
#include "core/translations.h"
#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/transferdelegate.h"
#include "gui/foundation/transferitem.h"

#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct TransferListTest : ::testing::Test {
    void SetUp() override { translations::instance()->load();
        translations::instance()->set_language("en"); }
    // Built with the fixture, before SetUp() chooses the language. GoogleTest makes a new fixture
    // for each test, so each starts with a full pool.
    MainMenuWidget page{nullptr};

    // An empty text means that the path has no row at the moment, which is also the case for a
    // transfer still waiting for one.
    QString status(const QString& path) {
        const TransferItem* row = page.rowOf(path);
        return row ? TransferDelegate::statusText(*row) : QString();
    }
    // The model keeps its pooled rows at all times, so rowCount() does not tell how many are in
    // use; the visible flag of each row is what counts.
    int visibleRows() {
        int visible = 0;
        for (int i = 0; i < page.model()->rowCount(); ++i)
            if (const TransferItem* row = transfer_item_at(page.model()->index(i, 0)); row && row->isVisible()) ++visible;
        return visible;
    }
    // Runs the page's timers until the condition holds.
    template <class Condition>
    bool waitFor(Condition condition) {
        // The limit leaves room for the longest wait here, the 10 seconds before a released row
        // hides. It returns as soon as the condition holds.
        return QTest::qWaitFor(condition, 20000);
    }
};

TEST_F(TransferListTest, APopupStartsWithSixtyHiddenPooledRows) {
    // The other tests build on this size: 59 pooled rows mean one is lent, and a 61st sized
    // transfer finds none.
    EXPECT_EQ(page.model()->rowCount(), 60);
    EXPECT_EQ(page.pooledRows(), 60);
    EXPECT_EQ(visibleRows(), 0);
}

TEST_F(TransferListTest, ARowFollowsItsTransferFromStartToDone) {
    page.addTransfer("/data/task/report.pdf", true);
    TransferItem* row = page.rowOf("/data/task/report.pdf");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->state(), TransferItem::started);
    EXPECT_EQ(status("/data/task/report.pdf"), "Downloading");
    EXPECT_EQ(row->fileName(), "report.pdf");
    // While the size is unknown the layout leaves no room for the link; the sized state brings it.
    EXPECT_TRUE(TransferDelegate::computeLayout(QRect(0, 0, 360, 60), row->state()).link.isEmpty());

    page.updateTransferSize("/data/task/report.pdf", 2048);
    EXPECT_EQ(row->state(), TransferItem::sized);
    // A transfer becomes active when its size arrives; before that it is merely pending.
    EXPECT_EQ(page.activeCount(), 1);
    page.updateTransfer("/data/task/report.pdf", 1024);
    EXPECT_EQ(status("/data/task/report.pdf"), "Download 1 KB of 2 KB");

    // The end is reported at 1024 of 2048 bytes. The row takes the done state and its text at
    // once, while the bar still has to glide to the total.
    page.removeTransfer("/data/task/report.pdf");
    EXPECT_EQ(row->state(), TransferItem::done);
    EXPECT_EQ(status("/data/task/report.pdf"), "Download - Done");
    ASSERT_TRUE(waitFor([&] { return row->displayedBytes() == 2048; }));  // the bar runs to full
    ASSERT_TRUE(waitFor([&] { return page.finishedCount() == 0; }));      // released after 1 s
    // The row is back in the pool and idle but still visible, so the user can read the result
    // until it hides. The pointer stays usable because the page keeps its rows and lends them out
    // again.
    EXPECT_EQ(page.pooledRows(), 60);
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->state(), TransferItem::idle);
    EXPECT_TRUE(row->isReleasePending());
    ASSERT_TRUE(waitFor([&] { return !row->isVisible(); }));  // hidden 10 s later
}

// A transfer the engine gave up on says so, while its row waits and after the row went back to
// the pool, and its bar stays where the transfer stopped.
TEST_F(TransferListTest, AFailedTransferShowsAsFailed) {
    struct direction_case {
        bool download;
        const char* path;
        const char* failed;
    };
    // Both directions run on the same page, one after the other; waiting for finishedCount() to
    // reach 0 ends the first before the second starts.
    for (const direction_case& c : {direction_case{false, "/data/task/out.pdf", "Upload - Failed"},
                                    direction_case{true, "/data/task/in.pdf", "Download - Failed"}}) {
        SCOPED_TRACE(c.path);
        page.addTransfer(c.path, c.download);
        page.updateTransferSize(c.path, 4096);
        page.updateTransfer(c.path, 1024);
        TransferItem* row = page.rowOf(c.path);
        ASSERT_NE(row, nullptr);
        // The bar must have come to rest at 1024 before the failure, or its normal glide could be
        // mistaken for a run to full.
        ASSERT_TRUE(waitFor([&] { return row->displayedBytes() == 1024; }));
        page.failTransfer(c.path);
        EXPECT_EQ(TransferDelegate::statusText(*row), c.failed);
        // Gives the bar time to move, so that an animation started by the failure would show in
        // the next check.
        QTest::qWait(150);
        EXPECT_EQ(row->displayedBytes(), 1024u) << "the bar does not run to full";
        ASSERT_TRUE(waitFor([&] { return page.finishedCount() == 0; }));
        EXPECT_EQ(row->state(), TransferItem::idle);
        EXPECT_EQ(TransferDelegate::statusText(*row), c.failed) << "still failed once back in the pool";
    }
    // A row lent again to a transfer that succeeds is no longer marked.
    page.addTransfer("/data/task/next.pdf", false);
    page.updateTransferSize("/data/task/next.pdf", 10);
    page.removeTransfer("/data/task/next.pdf");
    EXPECT_EQ(status("/data/task/next.pdf"), "Upload - Done");
}

TEST_F(TransferListTest, TheBarGlidesInTenStepsWithIntegerArithmetic) {
    // A row of its own, outside any page, so no timer moves it and each step is made by hand.
    TransferItem row;
    row.setUpload(true);
    row.setTotalBytes(1000);
    row.setTransferredBytes(999);
    for (int step = 1; step <= 10; ++step) {
        row.animationStep();
        // Multiplying before dividing keeps the end exact: step 1 gives 999 / 10 = 99, step 2
        // gives 1998 / 10 = 199, step 10 gives 999. Adding 99 ten times would stop at 990.
        EXPECT_EQ(row.displayedBytes(), static_cast<quint64>(step * 999 / 10)) << step;
    }
    row.setTransferredBytes(100);  // from the displayed value back down
    row.animationStep();
    // A new target starts a new glide from the displayed 999: (100 + 9 * 999) / 10 = 9091 / 10,
    // cut to 909.
    EXPECT_EQ(row.displayedBytes(), (1u * 100u + 9u * 999u) / 10u);
}

TEST_F(TransferListTest, UnknownPathsChangeNothingAndSayWhy) {
    struct row_case {
        const char* name;
        std::function<void(MainMenuWidget&)> act;
        const char* line;
    };
    // In the first case the path has been announced but has no size yet, and progress is accepted
    // for sized transfers alone, so it is reported as unknown like the paths that were never
    // added.
    const std::vector<row_case> cases = {
        {"progress before size", [](MainMenuWidget& p) { p.addTransfer("/a", true); p.updateTransfer("/a", 5); },
         "update progress error '/a' unknown\n"},
        {"size of unknown", [](MainMenuWidget& p) { p.updateTransferSize("/b", 5); }, "update size error '/b' unknown\n"},
        {"end of unknown", [](MainMenuWidget& p) { p.removeTransfer("/c"); }, "remove error '/c' unknown\n"},
    };
    for (const auto& c : cases) {
        // A new page for each case, so "/a" from the first is not known to the next.
        MainMenuWidget fresh(nullptr);
        // Lines the log writer still holds would otherwise land inside the capture.
        logger::instance()->flush();
        ::testing::internal::CaptureStdout();
        c.act(fresh);
        // The whole output is compared, so an additional line fails the test as surely as a
        // missing one.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.name;
        EXPECT_EQ(fresh.activeCount(), 0) << c.name;
    }
}

TEST_F(TransferListTest, ASecondStartOfAPendingPathChangesNothing) {
    page.addTransfer("/x.txt", false);
    page.addTransfer("/x.txt", true);
    EXPECT_EQ(page.pendingCount(), 1);
    EXPECT_EQ(page.pooledRows(), 59);
    // The second call asked for a download; the text shows that the direction of the first one
    // stands.
    EXPECT_EQ(status("/x.txt"), "Uploading");
}

TEST_F(TransferListTest, ASecondAnnouncementOfARunningPathGivesTheFirstRowBack) {
    page.addTransfer("/twice.bin", true);
    page.updateTransferSize("/twice.bin", 10);
    TransferItem* first = page.rowOf("/twice.bin");
    // The path is already active, so this announcement takes a second row. When its size arrives,
    // that row replaces the first, which goes back to the pool: 60 - 1 = 59.
    page.addTransfer("/twice.bin", true);
    page.updateTransferSize("/twice.bin", 20);
    EXPECT_EQ(page.activeCount(), 1);
    EXPECT_EQ(page.pooledRows(), 59);
    EXPECT_EQ(page.rowOf("/twice.bin")->totalBytes(), 20u);
    EXPECT_NE(page.rowOf("/twice.bin"), first);
    EXPECT_TRUE(first->isReleasePending());
}

TEST_F(TransferListTest, ASizeOfZeroLeavesTheRowStarted) {
    page.addTransfer("/zero.bin", true);
    page.updateTransferSize("/zero.bin", 0);
    // Zero does not count as a known size, so the row keeps the plain text without byte counts.
    EXPECT_EQ(page.rowOf("/zero.bin")->state(), TransferItem::started);
    EXPECT_EQ(status("/zero.bin"), "Downloading");
}

TEST_F(TransferListTest, TheSixtyFirstSizedTransferWaitsForARelease) {
    // Transfers 0 to 59 take the 60 rows and get a size; number 60 finds none free and, as no
    // pending transfer holds a row, none to take over.
    for (int i = 0; i < 61; ++i) {
        const QString path = QString("/f%1.dat").arg(i);
        page.addTransfer(path, true);
        page.updateTransferSize(path, 100);
    }
    EXPECT_EQ(page.rowOf("/f60.dat"), nullptr);
    page.removeTransfer("/f0.dat");
    EXPECT_EQ(page.rowOf("/f60.dat"), nullptr);  // the ended row is held 1 s
    ASSERT_TRUE(waitFor([&] { return page.rowOf("/f60.dat") != nullptr; }));
    EXPECT_EQ(page.rowOf("/f60.dat")->state(), TransferItem::sized);
}

TEST_F(TransferListTest, APendingTransferLosesItsRowToASizedOneAndGetsItBackOnRelease) {
    // These have no size yet, so they hold all 60 rows as pending transfers, whose rows may be
    // taken away.
    for (int i = 0; i < 60; ++i) page.addTransfer(QString("/p%1").arg(i), true);
    page.addTransfer("/late", false);
    EXPECT_EQ(page.rowOf("/late"), nullptr);
    page.updateTransferSize("/late", 10);  // the pool is empty: takes the first pending one's row
    ASSERT_NE(page.rowOf("/late"), nullptr);
    EXPECT_EQ(page.rowOf("/p0"), nullptr);
    page.removeTransfer("/late");
    // Once the row of "/late" is released it goes back to the transfer that lost it, still in the
    // started state.
    ASSERT_TRUE(waitFor([&] { return page.rowOf("/p0") != nullptr; }));
    EXPECT_EQ(page.rowOf("/p0")->state(), TransferItem::started);
}

TEST_F(TransferListTest, ClickingARowOpensItsPathAndAnEmptyRowDoesNothing) {
    QStringList clicked;
    QObject::connect(&page, &MainMenuWidget::itemClicked, [&](QString p) { clicked << p; });
    page.addTransfer("/data/a/b.txt", true);
    // Calls the slot for all 60 rows without a view. One is lent, so one path must arrive and the
    // other 59 give no signal.
    for (int i = 0; i < page.model()->rowCount(); ++i) page.onItemClicked(page.model()->index(i, 0));
    EXPECT_EQ(clicked, QStringList{"/data/a/b.txt"});
}

TEST(TransferDelegateLayout, RectanglesOfASixtyPixelRow) {
    const transfer_row_layout sized = TransferDelegate::computeLayout(QRect(0, 0, 360, 60), TransferItem::sized);
    // Margins of 20 at the sides and 10 above and below leave 320 by 40. The name starts 15 pixels
    // after the icon, 20 + 32 + 15 = 67, and runs to the right edge at 340, which makes 273.
    EXPECT_EQ(sized.content, QRect(20, 10, 320, 40));
    EXPECT_EQ(sized.icon, QRect(20, 10, 32, 32));
    EXPECT_EQ(sized.name, QRect(67, 10, 273, 17));
    EXPECT_EQ(sized.link, QRect(299, 30, 41, 15));
    // The link ends at the right edge, 299 + 41 = 340, and the status stops 3 pixels before it: 67
    // + 229 = 296. Without a link, as in the started row below, the status gets the full 273.
    EXPECT_EQ(sized.status, QRect(67, 30, 229, 15));
    EXPECT_EQ(sized.progress.height(), 2);
    EXPECT_EQ(sized.progress.bottom(), sized.content.bottom());
    const transfer_row_layout started = TransferDelegate::computeLayout(QRect(0, 0, 360, 60), TransferItem::started);
    EXPECT_TRUE(started.link.isEmpty());
    EXPECT_EQ(started.status.width(), 273);
}

TEST_F(TransferListTest, HiddenRowsTakeNoHeight) {
    TransferDelegate delegate;
    page.addTransfer("/shown.txt", true);
    // The first transfer on a new page is given the first row of the model, so row 0 is shown and
    // row 1 is still hidden.
    const QModelIndex shown = page.model()->index(0, 0);
    const QModelIndex hidden = page.model()->index(1, 0);
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), shown).height(), 60);
    // Pooled rows stay in the model, so a height of 0 is what keeps them from leaving gaps in the
    // list.
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), hidden).height(), 0);
}

}  // namespace
