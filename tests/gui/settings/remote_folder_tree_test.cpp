// The remote folder tree: the order of its nodes under the tree's default (descending) sort,
// and the colours and pictures its delegate paints for selected and plain rows.

#include "gui/settings/foldertreedelegate.h"
#include "gui/settings/foldertreeitem.h"
#include "gui/settings/foldertreewidget.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds FolderTreeItem nodes, most of them inside a FolderTreeWidget, and checks what the
// constructors store, how the nodes are ordered and what FolderTreeDelegate paints. The order
// rests on the items' operator<, which is reversed by name: under a descending sort it reads from
// A to Z, with nameless nodes at the end. The name helpers read that order back from the tree
// after sorting. The painting test grabs the viewport as an image and counts pixels close to the
// delegate's two text colours.
std::vector<std::string> child_names(QTreeWidgetItem* parent) {
    std::vector<std::string> names;
    for (int i = 0; i < parent->childCount(); ++i) names.push_back(parent->child(i)->text(0).toStdString());
    return names;
}

// Top-level items have no parent item, so they are read from the tree itself.
std::vector<std::string> top_names(QTreeWidget& tree) {
    std::vector<std::string> names;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) names.push_back(tree.topLevelItem(i)->text(0).toStdString());
    return names;
}

TEST(RemoteFolderTree, ItemsKeepWhatTheyWereMadeWith) {
    FolderTreeWidget tree;
    // The id is 2^32 + 1: cut to 32 bits it would become 1, so the check below shows that the full
    // width is kept.
    auto* folder = new FolderTreeItem("Projets", 4294967297LL, true, &tree);
    auto* placeholder = new FolderTreeItem("Loading...", folder);
    EXPECT_TRUE(folder->is_folder);
    EXPECT_TRUE(folder->children_listed);
    EXPECT_EQ(folder->folder_id, 4294967297LL);
    EXPECT_EQ(folder->name, "Projets");
    EXPECT_FALSE(folder->writable);
    EXPECT_FALSE(folder->created_here);
    EXPECT_EQ(folder->text(0), "Projets");
    EXPECT_EQ(folder->foreground(0).color(), QColor("white"));
    EXPECT_FALSE(folder->icon(0).isNull());
    EXPECT_FALSE(placeholder->is_folder);
    EXPECT_FALSE(placeholder->children_listed);
    EXPECT_EQ(placeholder->folder_id, 0);
    // A placeholder's text is only a label. Its name stays empty, which puts it on a level with
    // nameless folders when sorting.
    EXPECT_TRUE(placeholder->name.empty());
    EXPECT_EQ(placeholder->text(0), "Loading...");
    EXPECT_FALSE(placeholder->icon(0).isNull());
    EXPECT_EQ(placeholder->type(), QTreeWidgetItem::Type);

    // Made without a tree, placed later.
    auto* loose = new FolderTreeItem("Loose", 9, false);
    // A text alone makes a placeholder, while a text with an id and a flag makes a folder. Neither
    // belongs to a tree yet.
    auto* waiting = new FolderTreeItem("...");
    EXPECT_EQ(loose->treeWidget(), nullptr);
    // addChild hands the item over to its new parent, which deletes it later, so the test must
    // not. A child added afterwards reports the same tree.
    folder->addChild(loose);
    loose->addChild(waiting);
    EXPECT_EQ(loose->parent(), folder);
    EXPECT_EQ(waiting->treeWidget(), &tree);
    EXPECT_FALSE(waiting->is_folder);
}

TEST(RemoteFolderTree, TheDefaultSortListsFoldersFromAToZWithPlaceholdersLast) {
    FolderTreeWidget tree;
    auto* parent = new FolderTreeItem("Parent", 1, true, &tree);
    new FolderTreeItem("Loading...", parent);
    new FolderTreeItem("beta", 2, false, parent);
    new FolderTreeItem("Alpha", 3, false, parent);
    new FolderTreeItem("Éclair", 4, false, parent);
    new FolderTreeItem("alpha 2", 5, false, parent);
    // This is a folder with an id but an empty name; it ends up last, just as a placeholder does.
    new FolderTreeItem("", 6, false, &tree);  // a top-level item without name
    new FolderTreeItem("Zeta", 7, false, &tree);
    // Switching sorting on sorts the existing items at once, so the order in which they were added
    // above no longer shows.
    tree.setSortingEnabled(true);  // the header's default order is descending

    EXPECT_EQ(tree.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(child_names(parent), (std::vector<std::string>{"Alpha", "alpha 2", "beta", "Éclair", "Loading..."}));
    EXPECT_EQ(top_names(tree), (std::vector<std::string>{"Parent", "Zeta", ""}));

    // The exact mirror of the first order, which holds because no two siblings here compare as
    // equal.
    tree.sortItems(0, Qt::AscendingOrder);
    EXPECT_EQ(child_names(parent), (std::vector<std::string>{"Loading...", "Éclair", "beta", "alpha 2", "Alpha"}));
    EXPECT_EQ(top_names(tree), (std::vector<std::string>{"", "Zeta", "Parent"}));
}

TEST(RemoteFolderTree, TheRelationComparesPairsAsSpecifiedWithoutLetterCase) {
    FolderTreeWidget tree;
    auto* parent = new FolderTreeItem("P", 1, true, &tree);
    // These items live on the stack although they have a parent. They are declared after the tree,
    // so they are destroyed first and take themselves out of their parent; in the other order the
    // tree would delete them as well.
    FolderTreeItem a("abc", 2, false, parent);
    FolderTreeItem b("ABD", 3, false, parent);
    FolderTreeItem same("ABC", 4, false, parent);
    FolderTreeItem first_placeholder("...", parent);
    FolderTreeItem second_placeholder("...", parent);
    const struct {
        const FolderTreeItem& left;
        const FolderTreeItem& right;
        bool less;
    } cases[] = {
        {a, b, false}, {b, a, true},  {a, same, false}, {same, a, false},
        {first_placeholder, a, true}, {a, first_placeholder, false}, {first_placeholder, second_placeholder, false},
    };
    // "abc" < "ABD" is false and the reverse is true, since the relation runs backwards. Equal
    // pairs must be false both ways, as with "abc" and "ABC" or two placeholders: sorting needs a
    // strict order.
    for (const auto& c : cases) EXPECT_EQ(c.left < c.right, c.less) << c.left.name << " < " << c.right.name;
}

// Counts the pixels of the region close to `colour`.
int pixels_near(const QImage& image, const QRect& region, const QColor& colour) {
    int count = 0;
    // QRect's bottom() and right() are the last pixels inside the region, hence the <= in both
    // loops.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            // Each channel may be off by at most 11, which leaves room for smoothed edges. The two
            // colours tested are 152 apart in red, so no pixel counts for both.
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) < 12 && std::abs(p.green() - colour.green()) < 12 &&
                std::abs(p.blue() - colour.blue()) < 12)
                ++count;
        }
    return count;
}

TEST(RemoteFolderTree, TheDelegatePaintsSelectedRowsOrangeAndOthersGrey) {
    FolderTreeWidget tree;
    tree.setColumnCount(1);
    tree.setHeaderHidden(true);
    tree.setItemDelegate(new FolderTreeDelegate(&tree));
    // A fixed white background keeps theme colours from being counted as text.
    tree.setStyleSheet(QStringLiteral("QTreeWidget { background: white; }"));
    auto* selected = new FolderTreeItem("Selected folder", 1, false, &tree);
    auto* plain = new FolderTreeItem("Plain folder", 2, false, &tree);
    auto* placeholder = new FolderTreeItem("Loading...", &tree);
    tree.resize(300, 120);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.setCurrentItem(selected);
    selected->setSelected(true);
    // The placeholder is marked too, so that the highlighted loading picture can be checked in the
    // same image.
    placeholder->setSelected(true);
    QApplication::processEvents();

    // The grab covers the viewport, and visualItemRect() uses viewport coordinates, so the row
    // rectangles fit the image without a shift.
    const QImage image = tree.viewport()->grab().toImage();
    const auto text_part = [&](QTreeWidgetItem* item) {
        QRect r = tree.visualItemRect(item);
        // Skips the 16 pixel picture and a gap of 7, so the text region starts 23 pixels into the
        // row and no picture pixel is counted as text.
        r.setLeft(r.left() + 16 + 7);
        return r;
    };
    const auto icon_part = [&](QTreeWidgetItem* item) {
        QRect r = tree.visualItemRect(item);
        r.setWidth(16);
        return r;
    };
    const QColor orange = FolderTreeDelegate::highlightedText();
    const QColor grey = FolderTreeDelegate::normalText();
    EXPECT_EQ(orange, QColor(240, 81, 51));
    EXPECT_EQ(grey, QColor(88, 89, 91));

    EXPECT_GT(pixels_near(image, text_part(selected), orange), 0);
    // Finding orange alone would not do: a row painted partly in the plain colour must fail as
    // well.
    EXPECT_EQ(pixels_near(image, text_part(selected), grey), 0);
    EXPECT_GT(pixels_near(image, icon_part(selected), orange), 0);  // the highlighted folder picture

    EXPECT_GT(pixels_near(image, text_part(plain), grey), 0);
    EXPECT_EQ(pixels_near(image, text_part(plain), orange), 0);
    EXPECT_EQ(pixels_near(image, icon_part(plain), orange), 0);
    EXPECT_GT(pixels_near(image, icon_part(plain), grey), 0);  // its own picture

    EXPECT_GT(pixels_near(image, icon_part(placeholder), orange), 0);  // the highlighted loading picture
}

}  // namespace
