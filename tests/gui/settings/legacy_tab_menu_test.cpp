// The older settings window's tab menu and header: selection and refresh rules, the looks the
// items publish, the common item font, and the header's fitted, empty labels.

#include "legacy_test_texts.h"
#include "gui/settings/tessalyconnectionheader.h"
#include "gui/settings/tessalytabmenu.h"

#include <QFont>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A page that counts its refreshes, so the tests can tell a page that was merely shown from one
// that was reloaded, and catch a refresh that happens twice.
class counting_page : public TessalyTabMenuContainer {
public:
    explicit counting_page(QWidget* parent = nullptr) : TessalyTabMenuContainer(parent) {}
    void refresh() override { ++refreshes; }
    int refreshes = 0;
};

// The look is published as a dynamic property. A widget without it yields an empty string, which
// matches none of the expected looks, so a missing property fails the comparison.
QString look(const QWidget* widget) { return widget->property("TessalyTabMenuItem").toString(); }

// The page pointers do not own anything: a page that the menu accepts becomes its child and is
// deleted with it. Keep count at ten or less, because a refused page would have no owner.
struct menu_fixture {
    TessalyTabMenu menu{nullptr};
    std::vector<counting_page*> pages;
    explicit menu_fixture(int count) {
        for (int i = 0; i < count; ++i) {
            pages.push_back(new counting_page);
            menu.addTab(QStringLiteral("Tab %1").arg(i), pages.back());
        }
    }
};

TEST(TessalyTabMenuTest, FirstPageIsSelectedAndTheMenuHoldsAtMostTenPages) {
    TessalyTabMenu empty(nullptr);
    EXPECT_EQ(empty.currentIndex(), -1);
    // A null page is refused and leaves the menu empty, so the index stays -1.
    EXPECT_FALSE(empty.addTab(QStringLiteral("none"), nullptr));
    EXPECT_EQ(empty.count(), 0);

    menu_fixture f(10);
    EXPECT_EQ(f.menu.currentIndex(), 0);
    // Adding the first page selects and refreshes it once. The nine later additions neither move
    // the selection nor refresh it again.
    EXPECT_EQ(f.pages[0]->refreshes, 1);
    // The menu itself is never shown, so isVisible() would be false for each page. isVisibleTo()
    // asks whether the page would appear if the menu were shown.
    EXPECT_TRUE(f.pages[0]->isVisibleTo(&f.menu));
    EXPECT_FALSE(f.pages[1]->isVisibleTo(&f.menu));
    // Items are 30 high and stacked from the top, so item 3 starts at 3 * 30 = 90. The pages share
    // the area to the right of the 120 wide item column.
    EXPECT_EQ(f.menu.item(3)->geometry(), QRect(0, 90, 120, 30));
    EXPECT_EQ(f.pages[3]->geometry(), QRect(120, 0, 280, 325));
    EXPECT_EQ(f.pages[3]->parentWidget(), &f.menu);

    // The menu does not take over a page it refuses, so the test keeps ownership and deletes it.
    auto* eleventh = new counting_page;
    EXPECT_FALSE(f.menu.addTab(QStringLiteral("eleventh"), eleventh));
    EXPECT_EQ(f.menu.count(), 10);
    delete eleventh;
}

TEST(TessalyTabMenuTest, SelectionChangesLooksPagesAndRefreshesOnlyWhenAsked) {
    menu_fixture f(3);
    EXPECT_EQ(look(f.menu.item(0)), "active");
    EXPECT_EQ(look(f.menu.item(1)), "normal");

    EXPECT_TRUE(f.menu.selectTab(2, false));
    EXPECT_EQ(f.menu.currentIndex(), 2);
    EXPECT_EQ(f.pages[2]->refreshes, 1);  // a page newly shown is always refreshed
    EXPECT_EQ(look(f.menu.item(0)), "normal");
    EXPECT_EQ(look(f.menu.item(2)), "active");
    EXPECT_EQ(look(f.menu.item(2)->textLabel()), "active");
    EXPECT_FALSE(f.pages[0]->isVisibleTo(&f.menu));

    // Selecting the current tab again succeeds, but the page is refreshed only if the flag asks
    // for it: the count stays 1 with false and becomes 2 with true.
    EXPECT_TRUE(f.menu.selectTab(2, false));
    EXPECT_EQ(f.pages[2]->refreshes, 1);
    EXPECT_TRUE(f.menu.selectTab(2, true));
    EXPECT_EQ(f.pages[2]->refreshes, 2);
    EXPECT_EQ(look(f.menu.item(2)), "active");

    // Valid indexes for three tabs are 0 to 2. The values just outside are refused and the
    // selection stays at 2.
    EXPECT_FALSE(f.menu.selectTab(-1, true));
    EXPECT_FALSE(f.menu.selectTab(3, true));
    EXPECT_EQ(f.menu.currentIndex(), 2);
}

TEST(TessalyTabMenuTest, ClickingAnItemSelectsItWithoutAnExtraRefresh) {
    menu_fixture f(3);
    QTest::mouseClick(f.menu.item(1), Qt::LeftButton);
    EXPECT_EQ(f.menu.currentIndex(), 1);
    EXPECT_EQ(f.pages[1]->refreshes, 1);
    // A click on the item that is already current behaves like selectTab with false, so a user
    // clicking twice does not reload the page.
    QTest::mouseClick(f.menu.item(1), Qt::LeftButton);
    EXPECT_EQ(f.pages[1]->refreshes, 1);
}

TEST(TessalyTabMenuTest, DisablingMovesTheSelectionToTheFirstEnabledItemOrKeepsIt) {
    menu_fixture f(3);
    // Item 1 is made current so that disabling an item beside the selection and disabling the
    // selected one can be told apart.
    f.menu.selectTab(1, false);
    EXPECT_TRUE(f.menu.setTabEnabled(2, false));  // not current: the selection stays
    EXPECT_EQ(f.menu.currentIndex(), 1);
    EXPECT_EQ(look(f.menu.item(2)), "disabled");
    EXPECT_FALSE(f.pages[2]->isEnabled());

    // Item 2 is already disabled, so item 0 is the one enabled item left to take the selection.
    EXPECT_TRUE(f.menu.setTabEnabled(1, false));  // current: goes to item 0
    EXPECT_EQ(f.menu.currentIndex(), 0);
    EXPECT_TRUE(f.menu.setTabEnabled(0, false));  // the only enabled one: stays, disabled
    EXPECT_EQ(f.menu.currentIndex(), 0);
    EXPECT_FALSE(f.pages[0]->isEnabled());

    // Enabling item 2 does not select it: it looks normal, not active, while the disabled item 0
    // stays current until selectTab is called.
    EXPECT_TRUE(f.menu.setTabEnabled(2, true));
    EXPECT_EQ(look(f.menu.item(2)), "normal");
    f.menu.selectTab(2, false);  // leaving a disabled current item keeps it looking disabled
    EXPECT_EQ(look(f.menu.item(0)), "disabled");
    EXPECT_FALSE(f.menu.item(0)->isEnabled());
    EXPECT_FALSE(f.menu.setTabEnabled(3, true));
}

TEST(TessalyTabMenuTest, ItemsShareTheFontAtWhichTheLongestNameFits) {
    TessalyTabMenu menu(nullptr);
    const QString longest = QStringLiteral("A much, much longer name than any item can hold");
    // The long name is given to the menu but no tab carries it, which shows that the font is
    // fitted to the announced names and not to the tabs that were added.
    menu.setItemNames({QStringLiteral("General"), longest});
    auto* first = new counting_page;
    auto* second = new counting_page;
    menu.addTab(QStringLiteral("General"), first);
    menu.addTab(QStringLiteral("Other"), second);
    const QFont general = menu.item(0)->textLabel()->font();
    EXPECT_EQ(general.pointSizeF(), menu.item(1)->textLabel()->font().pointSizeF());
    const QFontMetrics metrics(general);
    EXPECT_LT(metrics.horizontalAdvance(longest), 100);
    // One point more no longer fits in 100 pixels, so the chosen size is not smaller than needed.
    // Without this check a tiny font would pass too.
    QFont one_bigger = general;
    one_bigger.setPointSizeF(general.pointSizeF() + 1);
    EXPECT_GE(QFontMetrics(one_bigger).horizontalAdvance(longest), 100);
}

TEST(TessalyConnectionHeaderTest, ShowsTheLogoWithTheVersionAndKeepsItsTextLabelsEmpty) {
    TessalyConnectionHeader header(nullptr);
    EXPECT_EQ(header.logo()->toolTip(), "Kestrova Derav V2.1.11");
    EXPECT_EQ(header.logo()->objectName(), "lLogo");
    EXPECT_TRUE(header.stateText()->text().isEmpty());
    EXPECT_TRUE(header.infoText()->text().isEmpty());
    // A label without a picture returns a null pixmap by value, so there is no pointer to check
    // first.
    EXPECT_TRUE(header.stateIcon()->pixmap(Qt::ReturnByValue).isNull());
    // The two text labels are stacked: the first is 22 high, so the second starts at y = 22. Both
    // begin at x = 120.
    EXPECT_EQ(header.stateText()->geometry(), QRect(120, 0, 241, 22));
    EXPECT_EQ(header.infoText()->geometry(), QRect(120, 22, 243, 18));
}

}  // namespace
