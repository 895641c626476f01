// The object rows, the recipient panel and the completer's row painter, offscreen: elided names
// that keep their extension, the panel's rows and their phone fields, and the painted rows.

#include "api/translate_qstring.h"
#include "core/registry_utils.h"
#include "gui/sharing/avatar_painting.h"
#include "gui/sharing/linkitemwidget.h"
#include "gui/sharing/selectedusers_widget.h"
#include "gui/sharing/selectedusersowner.h"
#include "gui/sharing/useritemdelegate.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A dialog that keeps the chosen recipients the way the share dialog does: removing one
// rebuilds the panel, phones typed in a row land in its list.
class RecipientHost : public QWidget, public SelectedUsersOwner {
public:
    // The host is both the panel's parent and its owner. The panel merely reports which index was
    // removed; the host drops that entry and then hands the shorter list back. The removal has to
    // come first, or setUsers() would build the old rows again.
    RecipientHost() : panel(new SelectedUsersWidget(this, this)) {
        QObject::connect(panel, &SelectedUsersWidget::userRemoved, [this](int index) {
            users.removeAt(index);
            panel->setUsers(users);
        });
    }
    bool isSelectedUsersShown() const override { return shown; }
    bool phoneNumbersRequired() const override { return sms; }
    // Stores the phone in the first entry with this address and stops. An unknown address changes
    // nothing, and of two entries with the same address the second would keep its old phone.
    void setPhone(const QString& email, const QString& phone) override {
        for (RecipientEntry& user : users)
            if (user.email == email) {
                user.phone = phone;
                return;
            }
    }
    void updateSendButton() override { ++sendButtonUpdates; }
    void updatePhoneNumbers(QVector<QWidget*> rows) override { handedBack = rows.size(); }

    SelectedUsersWidget* panel;
    QVector<RecipientEntry> users;
    bool shown = true;
    bool sms = false;
    int sendButtonUpdates = 0;
    // Starts at -1 so that "not called yet" differs from a call with no rows, which stores 0.
    int handedBack = -1;
};

// Picture and phone start empty. The strings are read as Latin-1, so names with accents written in
// UTF-8 would come out wrong here.
RecipientEntry entry(const char* email, const char* name) {
    return {QString::fromLatin1(email), QString::fromLatin1(name), QPixmap(), QString()};
}

QLabel* nameLabel(LinkItemWidget* row) { return row->findChild<QLabel*>("nameLbl"); }

// The button that removes a recipient carries its row's position in the property "index"; push
// buttons without that property are skipped. Returns null when the row has none.
QPushButton* removeButtonOf(QWidget* row) {
    for (QPushButton* button : row->findChildren<QPushButton*>())
        if (button->property("index").isValid()) return button;
    return nullptr;
}

}  // namespace

TEST(LinkItemWidgetTest, ALongNameKeepsItsExtensionAndIsElidedAgainOnResize) {
    QWidget host;
    auto* row = new LinkItemWidget(&host);
    row->setId(77);
    row->setItem(QStringLiteral("a_really_long_report_name_for_the_quarter.tar.gz"), true, QStringLiteral("3 KB"), false);
    host.resize(500, 80);
    row->resize(500, 80);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // This is the baseline. The test does not claim that the full name fits at 500 pixels, just
    // that the text at 150 pixels is shorter than this one.
    const QString wide = nameLabel(row)->text();

    row->resize(150, 80);
    // Lets the pending layout and resize work run; read too early, the label could still hold the
    // text for the old width.
    QApplication::processEvents();
    const QString narrow = nameLabel(row)->text();
    // Eliding has to cut before the last suffix: the text still ends in ".gz" and contains the
    // ellipsis character, 0x2026.
    EXPECT_TRUE(narrow.endsWith(QStringLiteral(".gz"))) << narrow.toStdString();
    EXPECT_TRUE(narrow.contains(QChar(0x2026))) << narrow.toStdString();
    EXPECT_LT(narrow.size(), wide.size());
    EXPECT_EQ(row->findChild<QLabel*>("infoLbl")->text(), QStringLiteral("3 KB"));
    // The icon is looked up for the complete suffix.
    EXPECT_EQ(file_type_icon_full_suffix(QStringLiteral("x.tar.gz")), file_type_icon(QStringLiteral("tar.gz")));
    EXPECT_FALSE(row->findChild<QLabel*>("icon")->pixmap(Qt::ReturnByValue).isNull());
}

TEST(LinkItemWidgetTest, AFolderNameWithoutADotIsShownUnchanged) {
    QWidget host;
    auto* row = new LinkItemWidget(&host);
    row->setItem(QStringLiteral("Invoices"), false, QString(), true);
    row->resize(400, 60);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(nameLabel(row)->text(), QStringLiteral("Invoices"));
    // No info text was given to setItem(), and the label for it stays hidden although the row
    // itself is on screen.
    EXPECT_FALSE(row->findChild<QLabel*>("infoLbl")->isVisible());
    row->setRemovable(false);
    EXPECT_FALSE(row->findChild<QToolButton*>("removeBtn")->isVisible());
}

TEST(LinkItemWidgetTest, RemoveAsksTheOwnerWithTheId) {
    LinkItemWidget row(nullptr);
    // The id is larger than 4294967295, the biggest 32-bit value, so narrowing it anywhere between
    // setId() and the signal would fail the comparison.
    row.setId(9000000000ULL);
    QSignalSpy asked(&row, &LinkItemWidget::deletionRequested);
    QTest::mouseClick(row.findChild<QToolButton*>("removeBtn"), Qt::LeftButton);
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toULongLong(), 9000000000ULL);
}

TEST(AvatarTest, InitialsOfTheFirstTwoWords) {
    struct Case {
        const char* name;
        const char* initials;
    };
    // Letters are upper-cased and at most two words count, so "A B C" gives "AB". Blanks at either
    // end add no initial: "Ann " gives "A" and " Lee" gives "L", while an empty name gives an
    // empty text.
    const Case cases[] = {
        {"ann lee", "AL"}, {"Ann ", "A"}, {"", ""}, {" Lee", "L"}, {"A B C", "AB"}, {"Zoé", "Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initialsOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
    const QImage avatar = initialsAvatar(QStringLiteral("Ann Lee")).toImage();
    EXPECT_EQ(avatar.size(), QSize(32, 32));
    EXPECT_EQ(avatar.pixelColor(0, 0).alpha(), 0);  // outside the circle
    // With the centre at (16, 16) and a radius of 16, this point is 12 pixels from the centre and
    // so inside the disc, yet far enough left to miss the letters. The corner tested above is
    // about 22.6 pixels away.
    EXPECT_EQ(avatar.pixelColor(4, 16), QColor(Qt::black));
}

TEST(SelectedUsersWidgetTest, RemovingTheMiddleRecipientRenumbersTheRest) {
    RecipientHost host;
    host.users = {entry("a@x.org", "Ann A"), entry("b@x.org", "Bob B"), entry("c@x.org", "Cy C")};
    host.panel->setUsers(host.users);
    ASSERT_EQ(host.panel->rows().size(), 3);
    EXPECT_EQ(host.panel->separatorCount(), 3);
    EXPECT_GE(host.sendButtonUpdates, 1);

    QSignalSpy removed(host.panel, &SelectedUsersWidget::userRemoved);
    // The click runs the whole chain before it returns: the signal, the host's removal and the
    // rebuild by setUsers(). That is why rows() is read afresh on the lines below.
    QTest::mouseClick(removeButtonOf(host.panel->rows()[1]), Qt::LeftButton);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 1);
    ASSERT_EQ(host.panel->rows().size(), 2);
    EXPECT_EQ(host.panel->separatorCount(), 2);
    // Cy moves from index 2 to 1. With the old number, a later click on that row would name a
    // position past the end of the two remaining recipients.
    EXPECT_EQ(removeButtonOf(host.panel->rows()[0])->property("index").toInt(), 0);
    EXPECT_EQ(removeButtonOf(host.panel->rows()[1])->property("index").toInt(), 1);
    const QStringList addresses = [&] {
        QStringList found;
        for (QWidget* row : host.panel->rows())
            for (QLabel* label : row->findChildren<QLabel*>())
                if (label->text().contains('@')) found << label->text();
        return found;
    }();
    EXPECT_EQ(addresses, (QStringList{"a@x.org", "c@x.org"}));
}

TEST(SelectedUsersWidgetTest, AnIndexOutOfRangeRemovesNothing) {
    RecipientHost host;
    host.users = {entry("a@x.org", "Ann A")};
    host.panel->setUsers(host.users);
    QPushButton* remove = removeButtonOf(host.panel->rows()[0]);
    // Gives the button a number that does not fit the list, 5 with a single recipient. The panel
    // has to check the range before it emits, because the host passes the index straight to
    // removeAt().
    remove->setProperty("index", 5);
    QSignalSpy removed(host.panel, &SelectedUsersWidget::userRemoved);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(host.panel->rows().size(), 1);
}

TEST(SelectedUsersWidgetTest, SmsRowsTakeOnlyPhoneCharactersAndReportEachKeystroke) {
    RecipientHost host;
    host.sms = true;
    host.users = {entry("a@x.org", "Ann A"), entry("b@x.org", "Bob B")};
    // Set before setUsers(), because the rows take the text of their phone fields from the list
    // they are given.
    host.users[1].phone = QStringLiteral("+33 1");
    host.panel->setUsers(host.users);
    auto* first = host.panel->rows()[0]->findChild<QLineEdit*>();
    auto* second = host.panel->rows()[1]->findChild<QLineEdit*>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second->text(), QStringLiteral("+33 1"));
    EXPECT_EQ(first->placeholderText(), translate_qstring("TLV2_COMPLETER_ENTER_PHONE_NUMBER"));
    bool star = false;
    for (QLabel* label : host.panel->rows()[0]->findChildren<QLabel*>())
        star = star || (label->text() == "*" && label->styleSheet().contains("red"));
    EXPECT_TRUE(star);

    // Building the rows has already asked for button updates, so the keystrokes are measured as a
    // difference from here.
    const int before = host.sendButtonUpdates;
    QTest::keyClicks(first, "abc");
    EXPECT_TRUE(first->text().isEmpty());
    QTest::keyClicks(first, "+33 (0)6x");
    EXPECT_EQ(first->text(), QStringLiteral("+33 (0)6"));
    EXPECT_EQ(host.users[0].phone, QStringLiteral("+33 (0)6"));
    // The refused "abc" and the final "x" count for nothing. The accepted characters are +, 3, 3,
    // a space, (, 0, ) and 6, one update each, which makes 8.
    EXPECT_EQ(host.sendButtonUpdates - before, 8);

    // A phone typed before survives the rebuild without SMS and shows again with it.
    host.sms = false;
    host.panel->setUsers(host.users);
    EXPECT_EQ(host.panel->rows()[0]->findChild<QLineEdit*>(), nullptr);
    host.sms = true;
    host.panel->setUsers(host.users);
    // The field is looked up anew, as the earlier pointers belong to rows that have been rebuilt
    // since. The text comes from the host's list, where setPhone() put it.
    EXPECT_EQ(host.panel->rows()[0]->findChild<QLineEdit*>()->text(), QStringLiteral("+33 (0)6"));
}

TEST(SelectedUsersWidgetTest, ReturnHandsTheRowsBackThenAsksToGoBack) {
    RecipientHost host;
    host.shown = false;
    host.users = {entry("a@x.org", "Ann A"), entry("b@x.org", "Bob B")};
    host.panel->setUsers(host.users);
    // The host window is not shown in this test, so isVisible() would be false either way;
    // isHidden() tells whether the button itself was hidden.
    EXPECT_TRUE(host.panel->returnButton()->isHidden());
    host.shown = true;
    // The host's flag is a plain field that signals nothing, so the panel has to be told to read
    // it again.
    host.panel->updateReturnButton();
    EXPECT_FALSE(host.panel->returnButton()->isHidden());
    QSignalSpy back(host.panel, &SelectedUsersWidget::returnToEmailWidget);
    QTest::mouseClick(host.panel->returnButton(), Qt::LeftButton);
    EXPECT_EQ(host.handedBack, 2);
    EXPECT_EQ(back.count(), 1);
    // The address can be read back from each row.
    bool tooltip = false;
    for (QLabel* label : host.panel->rows()[1]->findChildren<QLabel*>())
        tooltip = tooltip || label->toolTip() == QStringLiteral("Bob B(b@x.org)");
    EXPECT_TRUE(tooltip);
}

TEST(UserItemDelegateTest, RowsArePaintedWithInitialsTwoLinesAndASeparator) {
    QStandardItemModel model;
    // Address and name are joined by ";;". The middle row has no such mark, and the last one is
    // there to show that the separator line is left out after the final row.
    for (const char* text : {"a@b.c;;Ann Lee", "plain text", "d@e.f;;Dan Roe"}) model.appendRow(new QStandardItem(text));
    UserItemDelegate delegate(nullptr);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 60);
    option.font = QFont();
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)).height(), 60);

    // Paints one row alone on a white image whose origin is the row's origin, so the pixel
    // positions below can be read as positions within the row. The painter is ended before the
    // image is returned.
    const auto paintRow = [&](int row) {
        QImage image(300, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(row, 0));
        painter.end();
        return image;
    };
    const QImage first = paintRow(0);
    // A black disc where the picture goes, the grey line at the bottom.
    EXPECT_EQ(first.pixelColor(5 + 4, 30), QColor(Qt::black));
    EXPECT_EQ(first.pixelColor(150, 59), QColor(Qt::lightGray));
    // Initials in white inside the disc.
    bool white = false;
    // The scanned box stays inside the disc, whose centre is near (21, 30) with a radius of 16:
    // its farthest corner, (10, 20), is about 14.9 pixels away. The white background therefore
    // cannot pass for a letter.
    for (int x = 10; x < 32; ++x)
        for (int y = 20; y < 40; ++y) white = white || first.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
    // Text to the right of the picture.
    bool text = false;
    // The shape of the letters depends on the font, so one dark pixel is enough. The box starts
    // right of the picture and ends above the separator at y = 59.
    for (int x = 48; x < 300; ++x)
        for (int y = 5; y < 55; ++y) text = text || first.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(text);

    const QImage last = paintRow(2);
    EXPECT_NE(last.pixelColor(150, 59), QColor(Qt::lightGray));
    // A text without ";;" gets no picture.
    const QImage plain = paintRow(1);
    EXPECT_NE(plain.pixelColor(9, 30), QColor(Qt::black));
}

TEST(UserItemDelegateTest, PictureBytesReplaceTheInitials) {
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    QStandardItemModel model;
    auto* item = new QStandardItem("a@b.c;;Ann Lee");
    // The model holds the encoded PNG as plain bytes, not a pixmap, so the delegate has to decode
    // it while painting.
    item->setData(bytes, UserItemDelegate::PictureRole);
    model.appendRow(item);
    UserItemDelegate delegate(nullptr);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 60);
    QImage image(300, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    painter.end();
    // This is the centre of the 32 pixel picture place, which starts at x = 5. The 64 pixel source
    // is red throughout, so the check holds however it is scaled, whereas initials would give
    // black or white.
    EXPECT_EQ(image.pixelColor(5 + 16, 30), QColor(Qt::red));
}
