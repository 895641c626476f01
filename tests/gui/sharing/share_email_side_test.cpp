// The e-mail side of the share dialog, offscreen: the recipient search and its debounce, the
// completer rows, the chosen recipients row, the phone numbers SMS protection needs, the Send
// rule, the e-mail request and the default body.

#include "gui/sharing/sharelinkemailwidget.h"

#include "api/accountinfos.h"
#include "api/translate_qstring.h"
#include "core/translations.h"
#include "gui/sharing/configurationsharewidget.h"
#include "gui/sharing/togglebutton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QHBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives one offscreen widget through its form and signals: a test sets text or clicks, lets the
// event loop run, then reads labels, the completer's model and recorded signals. The fixture's
// helpers stand in for a pick in the completer popup and for a visit to the options page. Search
// results are handed straight to updateCompleter() as maps made by user(), so the outgoing search
// signal and the incoming rows are checked apart. Recipients chosen through the completer then
// feed the avatar row, the Send button and the request the widget emits.
QVariantMap user(const char* email, const char* first, const char* last) {
    return {{"email", QString::fromUtf8(email)}, {"firstname", QString::fromUtf8(first)},
            {"lastname", QString::fromUtf8(last)}};
}

class ShareEmailSideTest : public ::testing::Test {
protected:
    // English is loaded before the widget is built, because the tests compare literal English
    // texts such as "No Result". The table test also calls this by hand to swap in a fresh widget.
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->load_language("en");
        widget = std::make_unique<ShareLinkEmailWidget>(nullptr, nullptr);
        widget->show();
    }
    // Reads the popup's rows from the model rather than from the screen. The completer's model has
    // to be a QStringListModel, or the cast yields null and the call crashes.
    QStringList completerRows() const {
        return qobject_cast<QStringListModel*>(widget->form().emailReceivers->completer()->model())->stringList();
    }
    // Emits the completer's activated signal with the same "email;;First Last" text a row carries,
    // so no popup has to open. The QString argument picks the text overload over the QModelIndex
    // one. Events are processed afterwards so that queued updates of the recipients row are done
    // before the caller looks.
    void choose(const char* email, const char* first, const char* last) {
        emit widget->form().emailReceivers->completer()->activated(QString::fromUtf8(email) + ";;" +
                                                                   QString::fromUtf8(first) + " " +
                                                                   QString::fromUtf8(last));
        QCoreApplication::processEvents();
    }
    QLabel* searchMessage() const { return widget->form().labelSearchResult; }
    // Leaves the options page with protection by SMS code on, from the e-mail tab.
    void protectBySms() {
        // The options page is reached from the e-mail tab's own button, and protection is switched
        // on before SMS is picked as its kind. The back button then returns to the page whose Send
        // button and phone fields the caller checks.
        widget->form().button_ConfigurationEmail->click();
        ConfigurationShareWidget* options = widget->optionsPage();
        options->protectionToggle()->setChecked(true);
        options->findChild<QRadioButton*>("radioButtonSMSProtection")->setChecked(true);
        options->findChild<QAbstractButton*>("pushButtonMoveBack")->click();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<ShareLinkEmailWidget> widget;
};

TEST_F(ShareEmailSideTest, TheSearchWaitsForThreeCharactersAndForTheTypingToStop) {
    QSignalSpy searches(widget.get(), &ShareLinkEmailWidget::userSearchRequested);
    widget->form().emailReceivers->setText("bo");
    // isHidden() reads the label's own hide flag, so the check does not depend on whether its
    // parents are on screen.
    EXPECT_TRUE(!searchMessage()->isHidden());
    EXPECT_EQ(searchMessage()->text(),
              QStringLiteral("Number of characters insufficient. Please enter at least 3 characters."));
    // Waits well beyond the typing delay, so a count of zero shows that two characters started no
    // search, not that one is still pending.
    QTest::qWait(400);
    EXPECT_EQ(searches.count(), 0);

    widget->form().emailReceivers->setText("bob");
    EXPECT_FALSE(!searchMessage()->isHidden());
    QTest::qWait(100);
    widget->form().emailReceivers->setText("bobb");
    // By now 250 ms have passed since "bob" but 150 ms since "bobb". A search for "bob" would
    // break the zero count here or the single "bobb" below, so the second edit must have replaced
    // the first.
    QTest::qWait(150);
    EXPECT_EQ(searches.count(), 0);
    ASSERT_TRUE(searches.wait(1000));
    ASSERT_EQ(searches.count(), 1);
    EXPECT_EQ(searches[0][0].toString(), QStringLiteral("bobb"));

    // Three characters then one deleted within the delay: the search still goes, with two.
    widget->form().emailReceivers->setText("car");
    widget->form().emailReceivers->setText("ca");
    // wait() returns on a new emission, while the spy still holds the earlier "bobb"; last() picks
    // the new one. The expected "ca" means the text is read when the delay ends, not when it
    // starts.
    ASSERT_TRUE(searches.wait(1000));
    EXPECT_EQ(searches.last()[0].toString(), QStringLiteral("ca"));
}

TEST_F(ShareEmailSideTest, ResultsLeaveOutChosenUsersAndEmptyResultsSaySo) {
    widget->form().emailReceivers->setText("exa");
    // The third user has no address and must give no row: three results in, two rows out.
    widget->updateCompleter({{0, user("ann@x.test", "Ann", "Lee")}, {1, user("bob@x.test", "Bob", "Ray")},
                             {2, user("", "No", "Mail")}});
    EXPECT_EQ(completerRows(), (QStringList{"ann@x.test;;Ann Lee", "bob@x.test;;Bob Ray"}));
    choose("ann@x.test", "Ann", "Lee");
    // The same two users come back after Ann was chosen, so Bob's row alone is left. One row is
    // still a result, hence no message.
    widget->updateCompleter({{0, user("ann@x.test", "Ann", "Lee")}, {1, user("bob@x.test", "Bob", "Ray")}});
    EXPECT_EQ(completerRows(), QStringList{"bob@x.test;;Bob Ray"});
    EXPECT_FALSE(!searchMessage()->isHidden());

    widget->updateCompleter({});
    EXPECT_TRUE(completerRows().isEmpty());
    EXPECT_TRUE(!searchMessage()->isHidden());
    EXPECT_EQ(searchMessage()->text(), QStringLiteral("No Result"));
}

TEST_F(ShareEmailSideTest, TheRecipientsRowShowsTwoAvatarsACountAndTheForwardButton) {
    // With one recipient a chip is shown and no avatars. From two on there are two avatars, and
    // the badge counts the rest: 5 recipients give 5 - 2 = "+3", while 2 leave nothing to count
    // and no badge.
    struct case_ {
        int recipients;
        const char* badge;  // empty: none
        bool forward;
        int avatars;
    };
    const char* const emails[] = {"a@x.test", "b@x.test", "c@x.test", "d@x.test", "e@x.test"};
    for (const case_& c : {case_{1, "", false, 0}, case_{2, "", true, 2}, case_{3, "+1", true, 2},
                           case_{5, "+3", true, 2}}) {
        // Each case needs an empty recipients row, so the widget is replaced; otherwise the
        // choices of earlier cases would add up.
        SetUp();
        for (int i = 0; i < c.recipients; ++i) choose(emails[i], "First", "Last");
        QCoreApplication::processEvents();
        // Labels are found by object name and hidden ones skipped, so widgets left over from an
        // earlier state of the row do not count.
        const auto badges = widget->findChildren<QLabel*>("recipientBadge");
        int shownBadges = 0;
        QString badgeText;
        for (QLabel* badge : badges)
            if (!badge->isHidden()) {
                ++shownBadges;
                badgeText = badge->text();
            }
        EXPECT_EQ(shownBadges, *c.badge ? 1 : 0) << c.recipients;
        EXPECT_EQ(badgeText, QString::fromLatin1(c.badge)) << c.recipients;
        int avatars = 0;
        for (QLabel* avatar : widget->findChildren<QLabel*>("recipientAvatar"))
            if (!avatar->isHidden()) ++avatars;
        EXPECT_EQ(avatars, c.avatars) << c.recipients;
        bool forwardShown = false;
        // The forward button is recognised by what it is: a shown button with an icon (a null
        // QIcon has cache key 0) placed directly in usersLayout, where indexOf() gives -1 for a
        // widget it does not hold.
        for (QPushButton* button : widget->findChildren<QPushButton*>())
            if (button->icon().cacheKey() != 0 && button->parent() && !button->isHidden() &&
                widget->form().usersLayout->indexOf(button) >= 0)
                forwardShown = true;
        EXPECT_EQ(forwardShown, c.forward) << c.recipients;
        int chips = 0;
        for (QWidget* chip : widget->findChildren<QWidget*>("recipientChip"))
            if (!chip->isHidden()) ++chips;
        EXPECT_EQ(chips, c.recipients == 1 ? 1 : 0) << c.recipients;
    }
}

TEST_F(ShareEmailSideTest, SendNeedsASubjectARecipientAndEveryPhoneUnderSmsProtection) {
    QPushButton* send = widget->form().emailSendBtn;
    EXPECT_FALSE(send->isEnabled());
    // The conditions are added one by one, so each check shows what is still missing: a subject
    // alone is not enough, a subject with a recipient is.
    widget->form().emailSubject->setText("Files");
    EXPECT_FALSE(send->isEnabled());
    choose("ann@x.test", "Ann", "Lee");
    EXPECT_TRUE(send->isEnabled());

    // Turning SMS protection on after Send was enabled must disable it again, as Ann has no phone
    // number yet.
    protectBySms();
    EXPECT_TRUE(widget->phoneNumbersRequired());
    EXPECT_FALSE(send->isEnabled());
    QLineEdit* phone = nullptr;
    for (QLineEdit* field : widget->findChildren<QLineEdit*>("recipientPhone"))
        if (!field->isHidden()) phone = field;
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->placeholderText(), translate_qstring(QStringLiteral("TLV2_COMPLETER_ENTER_PHONE_NUMBER")));
    // Typed key by key so the field can filter its input: the letters "ab" are dropped, while
    // plus, spaces, brackets and digits stay.
    QTest::keyClicks(phone, "+33 (0)6 12ab");
    EXPECT_EQ(phone->text(), QStringLiteral("+33 (0)6 12"));
    EXPECT_TRUE(send->isEnabled());

    QSignalSpy sent(widget.get(), &ShareLinkEmailWidget::emailSendRequested);
    widget->form().emailBody->setPlainText("Hi");
    send->click();
    ASSERT_EQ(sent.count(), 1);
    // The signal carries the link first and the recipients third. QVariant::value() gives a
    // default object on a type mismatch, which the subject and size checks would catch.
    const auto link = sent[0][0].value<ShareLinkEmail>();
    EXPECT_EQ(link.subject, QStringLiteral("Files"));
    EXPECT_EQ(link.text, QStringLiteral("Hi"));
    // Masked, so the check holds whatever other flag bits are set.
    EXPECT_EQ(link.flags & 0x20u, 0x20u);
    const auto recipients = sent[0][2].value<std::vector<ShareLinkEmail::Recipient>>();
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_EQ(recipients[0].email, QStringLiteral("ann@x.test"));
    EXPECT_EQ(recipients[0].phone, QStringLiteral("+33 (0)6 12"));

    // Removing the last recipient empties the row and disables Send.
    QPushButton* remove = nullptr;
    for (QPushButton* button : widget->findChildren<QPushButton*>("recipientRemove"))
        if (!button->isHidden()) remove = button;
    ASSERT_NE(remove, nullptr);
    remove->click();
    QCoreApplication::processEvents();
    // The subject is still "Files", so the missing recipient is what disables Send.
    EXPECT_FALSE(send->isEnabled());
}

// A repeated choice neither adds an entry nor moves the first one: b, a, b, c is sent as b, a, c.
TEST_F(ShareEmailSideTest, TheSendListKeepsEachAddressOnceInChoiceOrder) {
    widget->form().emailSubject->setText("Files");
    choose("b@x.test", "B", "B");
    choose("a@x.test", "A", "A");
    choose("b@x.test", "B", "B");
    choose("c@x.test", "C", "C");
    QSignalSpy sent(widget.get(), &ShareLinkEmailWidget::emailSendRequested);
    widget->form().emailSendBtn->click();
    ASSERT_EQ(sent.count(), 1);
    std::vector<QString> emails;
    for (const auto& recipient : sent[0][2].value<std::vector<ShareLinkEmail::Recipient>>())
        emails.push_back(recipient.email);
    EXPECT_EQ(emails, (std::vector<QString>{"b@x.test", "a@x.test", "c@x.test"}));
}

TEST_F(ShareEmailSideTest, TheDefaultBodyIsSignedWithTheAccountName) {
    accountinfos account;
    account.firstname = "A";
    account.lastname = "B";
    widget->initEmailBody(&account);
    EXPECT_TRUE(widget->form().emailBody->toPlainText().endsWith("Sincerely,\nA B"));
    // The second call has to replace the body, not append to it: the exact comparison would fail
    // if "A B" remained. Without an account the text stops after the line break that precedes the
    // name.
    widget->initEmailBody(nullptr);
    EXPECT_EQ(widget->form().emailBody->toPlainText(),
              QStringLiteral("Hello,\n\nPlease find below the link to access the shared files.\n\nSincerely,\n"));
}

}  // namespace
