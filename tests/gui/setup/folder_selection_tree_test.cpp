// The folder selection tree, offscreen: the tri-state rules between a node, its children and
// its ancestors, content asked once when a node is opened, and the form's buttons.

#include "core/translations.h"
#include "gui/setup/itemselectionwidget.h"
#include "gui/setup/treeselectionwidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// T has to be given by the caller, as it appears only in the result. Only direct children are
// searched, and a missing widget throws its name instead of giving null.
template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name, Qt::FindDirectChildrenOnly);
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

QCheckBox* box(ItemSelectionWidget* item) { return child<QCheckBox>(item, "checkBox"); }
// The object named "text" is the button that shows the folder's name, with the loading suffix
// while its content is awaited.
QToolButton* name_button(ItemSelectionWidget* item) { return child<QToolButton>(item, "text"); }

// root 0
//   A 1: A1 2, A2 3 (A21 4)
//   B 5
class FolderTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->set_language("en");
        translations::instance()->load();
        // Parents come before their children: setItem under an unknown id adds nothing.
        tree.setRoot(0, "Select all", false);
        tree.setItem(0, 1, "A");
        tree.setItem(1, 2, "A1");
        tree.setItem(1, 3, "A2");
        tree.setItem(3, 4, "A21");
        tree.setItem(0, 5, "B");
    }
    // Throws for an unknown id, so tests that expect an item to be absent ask tree.item()
    // directly.
    ItemSelectionWidget* item(ItemId id) {
        ItemSelectionWidget* found = tree.item(id);
        if (!found) throw std::runtime_error("no item " + std::to_string(id));
        return found;
    }
    // The numbers are those of Qt::CheckState: 0 unchecked, 1 partly checked, 2 checked. Only the
    // six items of SetUp are read, not those a test adds.
    std::map<ItemId, int> states() {
        std::map<ItemId, int> result;
        for (ItemId id : {0, 1, 2, 3, 4, 5}) result[id] = item(id)->checkState();
        return result;
    }
    // A click on the item's checkbox, as the user gives it.
    void click(ItemId id) { box(item(id))->click(); }

    TreeSelectionWidget tree{nullptr};
};

// The clicks are made in the order given, and `expected` holds the final state of all six items.
struct click_case {
    const char* name;
    std::vector<ItemId> clicks;
    std::map<ItemId, int> expected;
};

// A node becomes fully checked only by its own click or one above it; its children can raise it no
// further than partly. For the clicks {0, 4, 4}, everything is first 2, unticking A21 takes A2 to
// 0 and A and the root to 1, and ticking A21 again brings A2 back to 1 only, while A1 and B stay
// at 2.
TEST_F(FolderTreeTest, ClicksCarryStatesDownAndPartlyUp) {
    const std::vector<click_case> cases = {
        {"a leaf checks its ancestors partly", {4}, {{0, 1}, {1, 1}, {2, 0}, {3, 1}, {4, 2}, {5, 0}}},
        {"a node checks its loaded subtree", {1}, {{0, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 0}}},
        {"the root checks everything", {0}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
        {"unchecking a node unchecks its subtree; a sibling keeps the parent partly checked",
         {1, 3}, {{0, 1}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {5, 0}}},
        {"a parent whose last chosen child is unchecked becomes unchecked", {4, 4}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
        {"all children checked one by one leave the parent partly checked", {2, 4}, {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 0}}},
        {"both top folders one by one leave the root partly checked", {1, 5}, {{0, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
        {"a leaf unchecked and checked again leaves its ancestors partly checked", {0, 4, 4}, {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 2}}},
    };
    for (const click_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one tree, so each has to start from an unchecked one.
        for (ItemId id : {0, 1, 2, 3, 4, 5}) item(id)->setCheckState(Qt::Unchecked);
        for (ItemId id : c.clicks) click(id);
        EXPECT_EQ(states(), c.expected);
    }
}

// A (with A1, A2) holds synchronised files of its own: unticking its subfolders leaves it
// partly checked while it is chosen itself; unticking A itself still unchecks it.
TEST_F(FolderTreeTest, AFolderWithSyncedFilesStaysPartlyCheckedWithoutItsSubfolders) {
    // With {2, 3} the last subfolders of A go and A stays at 1, where the ordinary rule would give
    // 0. With {1, 2, 2} A has been unticked itself, so the later tick and untick of A1 take it to
    // 1 and back to 0: its files no longer hold it. B stays checked, which keeps the root at 1.
    const std::vector<click_case> cases = {
        {"its last chosen subfolder unticked", {2, 3}, {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 2}}},
        {"the folder itself unticked", {1}, {{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 2}}},
        {"unticked, then a subfolder ticked and unticked", {1, 2, 2}, {{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 2}}},
    };
    for (const click_case& c : cases) {
        SCOPED_TRACE(c.name);
        // One click normally checks everything; the second is for a root that the first one has
        // unchecked.
        click(0);
        if (item(0)->checkState() != Qt::Checked) click(0);
        // Set with A fully checked and before the clicks, so that the marking is in force when its
        // subfolders are unticked.
        tree.setItemHoldsSyncedFiles(1);
        tree.partlyCheckItem(7);  // no such item: nothing happens
        for (ItemId id : c.clicks) click(id);
        EXPECT_EQ(states(), c.expected);
        for (ItemId id : {0, 1, 2, 3, 4, 5}) item(id)->setCheckState(Qt::Unchecked);
    }
    // Shown as chosen with an exception, it stays so without its last chosen subfolder.
    item(2)->setCheckState(Qt::Checked);
    tree.partlyCheckItem(1);
    EXPECT_EQ(item(1)->checkState(), Qt::PartiallyChecked);
    // A1 was A's only checked subfolder, so by the ordinary rule A would now be unchecked.
    click(2);
    EXPECT_EQ(item(1)->checkState(), Qt::PartiallyChecked);
}

TEST_F(FolderTreeTest, EveryChangeIsReportedAndTheLastReportIsTheFinalState) {
    // Clicked before the spy exists, so that only the reports of the second click are collected.
    click(1);
    QSignalSpy reports(&tree, &TreeSelectionWidget::itemStateChanged);
    click(1);  // unchecks A: its subtree goes to 0 and the parent passes through "partly"
    std::map<ItemId, int> last;
    // A later report for the same id overwrites the earlier one, so the map ends with the last
    // state reported.
    for (const QList<QVariant>& report : reports) last[report.at(0).value<ItemId>()] = report.at(1).toInt();
    // B, id 5, is missing because its state does not change and nothing is reported for it.
    EXPECT_EQ(last, (std::map<ItemId, int>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    for (const auto& [id, state] : last) EXPECT_EQ(item(id)->checkState(), state) << id;
}

TEST_F(FolderTreeTest, AChildAddedUnderACheckedNodeIsCheckedAndSaysSo) {
    click(3);
    QSignalSpy reports(&tree, &TreeSelectionWidget::itemStateChanged);
    tree.setItem(3, 9, "A22");
    ASSERT_NE(tree.item(9), nullptr);
    EXPECT_EQ(item(9)->checkState(), Qt::Checked);
    // At least one, as further reports may follow; what matters is that the first is about the new
    // child.
    ASSERT_GE(reports.count(), 1);
    EXPECT_EQ(reports.first().at(0).value<ItemId>(), ItemId{9});
    EXPECT_EQ(reports.first().at(1).toInt(), 2);
    // Under an unchecked node a new child stays unchecked.
    tree.setItem(5, 10, "B1");
    EXPECT_EQ(item(10)->checkState(), Qt::Unchecked);
    // An unknown parent adds nothing; a known id only changes its text.
    tree.setItem(77, 11, "lost");
    EXPECT_EQ(tree.item(11), nullptr);
    // The id is what identifies an item: the same one again renames B and makes no second item.
    tree.setItem(0, 5, "B renamed");
    EXPECT_EQ(item(5)->text(), "B renamed");
}

TEST_F(FolderTreeTest, OpeningAnEmptyNodeAsksForItsContentOnce) {
    QSignalSpy requests(&tree, &TreeSelectionWidget::itemRequested);
    ItemSelectionWidget* b = item(5);
    // Without children and without being marked expandable, a node has no way to be opened.
    EXPECT_FALSE(b->isExpandable());
    tree.setItemExpandable(5, true);
    child<QToolButton>(b, "expandBtn")->click();
    EXPECT_TRUE(b->isExpanded());
    EXPECT_EQ(name_button(b)->text(), "B - loading...");
    // The request is sent when the node is opened and has no children yet; its answer comes back
    // through setItem or setItemExpandable.
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.first().at(0).value<ItemId>(), ItemId{5});

    // Closed and opened again while loading: no second request.
    child<QToolButton>(b, "expandBtn")->click();
    EXPECT_FALSE(b->isExpanded());
    child<QToolButton>(b, "expandBtn")->click();
    EXPECT_EQ(requests.count(), 1);

    // The first child ends the loading text.
    tree.setItem(5, 6, "B1");
    EXPECT_EQ(name_button(b)->text(), "B");
    EXPECT_FALSE(b->isLoading());
}

TEST_F(FolderTreeTest, ANodeThatTurnsOutEmptyLosesItsArrowAndTheLoadingText) {
    QSignalSpy requests(&tree, &TreeSelectionWidget::itemRequested);
    tree.setItemExpandable(5, true);
    // Opening from code asks for the content just as the arrow does.
    tree.expandItem(5);
    EXPECT_EQ(name_button(item(5))->text(), "B - loading...");
    tree.setItemExpandable(5, false);
    EXPECT_EQ(name_button(item(5))->text(), "B");
    EXPECT_FALSE(child<QToolButton>(item(5), "expandBtn")->isEnabled());
    EXPECT_TRUE(child<QToolButton>(item(5), "expandBtn")->icon().isNull());
    // Still the one request from opening: learning that the node is empty does not ask again.
    EXPECT_EQ(requests.count(), 1);
}

TEST_F(FolderTreeTest, ClickingANameOpensAndClosesTheFolder) {
    ItemSelectionWidget* a = item(1);
    EXPECT_FALSE(a->isExpanded());
    // The name button toggles the node like the arrow, without touching its checkbox.
    name_button(a)->click();
    EXPECT_TRUE(a->isExpanded());
    name_button(a)->click();
    EXPECT_FALSE(a->isExpanded());
}

TEST_F(FolderTreeTest, HiddenHeadersAndUncheckableItems) {
    tree.setItemCheckable(1, false);
    EXPECT_TRUE(box(item(1))->isHidden());
    tree.hideItemHeader(5);
    EXPECT_TRUE(box(item(5))->isHidden());
    EXPECT_TRUE(name_button(item(5))->isHidden());
    // A node without its header is opened at once, since its name is no longer there to be clicked
    // and its children have to be reachable.
    EXPECT_TRUE(item(5)->isExpanded());
    // Ids without an item are ignored.
    tree.expandItem(99);
    tree.checkItem(99);
    tree.checkItem(2);
    EXPECT_EQ(item(2)->checkState(), Qt::Checked);
    // A node without a checkbox still keeps its state: A follows its checked child A1 as usual.
    EXPECT_EQ(item(1)->checkState(), Qt::PartiallyChecked);
}

// A space that cannot be chosen ("Company space") and the user's own folder beside it: their
// names stand in one column, as do their children's.
TEST_F(FolderTreeTest, NamesOfSiblingsStandInOneColumnWhetherOrNotTheyCanBeChosen) {
    tree.setItemCheckable(1, false);
    tree.setItem(5, 6, "B1");
    // Closed nodes would leave their children out of the layout, so the nodes whose children are
    // measured are opened first.
    tree.expandItem(0);
    tree.expandItem(1);
    tree.expandItem(5);
    tree.resize(660, 600);
    tree.show();
    // Positions are only meaningful once the widget is shown and its layouts have run.
    QCoreApplication::processEvents();
    // Measured in the tree's coordinates: a widget's own x() is relative to its parent and could
    // not be compared between levels.
    const auto left_of_name = [&](ItemId id) { return name_button(item(id))->mapTo(&tree, QPoint(0, 0)).x(); };
    // A has no checkbox and B has one, so equal positions mean that the place of the missing box
    // is kept free.
    EXPECT_EQ(left_of_name(1), left_of_name(5));
    EXPECT_EQ(left_of_name(2), left_of_name(6));
    EXPECT_GT(left_of_name(2), left_of_name(1));
}

TEST(FolderTreeForm, RootLoadingTextButtonsAndRequests) {
    translations::instance()->set_language("en");
        translations::instance()->load();
    // Built without setRoot, unlike the fixture's tree, to see the form as it stands before any
    // answer.
    TreeSelectionWidget tree(nullptr);
    ItemSelectionWidget* root = tree.rootItem();
    EXPECT_EQ(root->text(), "loading...");
    EXPECT_TRUE(box(root)->isHidden());
    auto* select = tree.findChild<QPushButton*>("selectBtn");
    auto* cancel = tree.findChild<QPushButton*>("cancelBtn");
    ASSERT_TRUE(select && cancel);
    EXPECT_FALSE(select->isEnabled());
    EXPECT_EQ(select->text(), "Synchronise");
    EXPECT_EQ(cancel->text(), "Cancel");

    QSignalSpy roots(&tree, &TreeSelectionWidget::rootRequested);
    tree.show();
    tree.hide();
    tree.show();
    // Each of the two shows asks for the root, as none has been set yet. This is what lets a
    // failed first load be tried again.
    EXPECT_EQ(roots.count(), 2);

    tree.setRoot(0, "Select all", false);
    EXPECT_EQ(root->text(), "Select all");
    EXPECT_FALSE(box(root)->isHidden());

    QSignalSpy selected(&tree, &TreeSelectionWidget::itemSelected);
    QSignalSpy canceled(&tree, &TreeSelectionWidget::canceled);
    // click() does nothing on a disabled button, so the form has to be enabled before the signal
    // can be checked.
    tree.enableValidationButton(true);
    select->click();
    cancel->click();
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(canceled.count(), 1);
    tree.enableValidationButton(false);
    EXPECT_FALSE(select->isEnabled());
}

}  // namespace
