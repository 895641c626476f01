// The e-mail side of the share dialog: the recipient search with its completer, the chosen
// recipients and their phone numbers, the rule that enables Send, the default body and the
// e-mail request handed to the controller.

#include "gui/sharing/sharelinkemailwidget.h"

#include "api/accountinfos.h"
#include "api/translate_qstring.h"
#include "gui/sharing/avatar_painting.h"
#include "gui/sharing/selectedusers_widget.h"
#include "gui/sharing/useritemdelegate.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

namespace {

// Quiet time after the last edit before a search is requested, so that typing a whole name leads
// to one request and not one per letter.
constexpr int search_delay_ms = 300;
constexpr int minimum_search_length = 3;
const char* const flat_button_style =
    "QPushButton { border: none; outline: none; } QPushButton:focus { border: none; outline: none; }";

// A missing first or last name reads as an empty string, but the space between them stays, so a
// user with neither gives " " and not an empty name.
QString display_name_of(const QVariantMap& user) {
    return user.value(QStringLiteral("firstname")).toString() + QLatin1Char(' ') +
           user.value(QStringLiteral("lastname")).toString();
}

// Takes every item out of the layout and disposes of its widgets, except `kept`, which is only
// taken out.
void empty_layout(QLayout* layout, QWidget* kept) {
    // takeAt() passes ownership of the item to this loop and shortens the layout, so asking for
    // index 0 until it returns null visits everything.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget != kept) {
                // Deletion waits for the event loop because this can run inside the clicked signal
                // of a remove button that sits in the very chip being disposed of. Hiding at once
                // keeps the old widget from showing until then.
                widget->hide();
                widget->deleteLater();
            }
        } else if (QLayout* inner = item->layout()) {
            empty_layout(inner, kept);
        }
        // For a widget this frees only the layout's wrapper, which is why `kept` survives. For a
        // nested layout the item is the layout itself, already emptied by the recursion above.
        delete item;
    }
}

}  // namespace

// Expects the completer, its model, the timer, the forward button and the recipients panel to
// exist already: all of them are null by default in the class and are used here without a check.
// Call it once, since a second call would double every connection.
void ShareLinkEmailWidget::setUpEmailSide() {
    completer_->setModel(completerModel_);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setModelSorting(QCompleter::UnsortedModel);
    // Rows have the form "address;;name", so matching anywhere in the row lets typed text hit the
    // name too: "lee" finds "a@b;;Ann Lee", helped by the case-insensitive setting above.
    completer_->setFilterMode(Qt::MatchContains);
    completer_->popup()->setItemDelegate(new UserItemDelegate(this));
    form_.emailReceivers->setCompleter(completer_);
    form_.emailReceivers->setFocusPolicy(Qt::WheelFocus);

    forwardButton_->setIcon(QIcon(QStringLiteral(":/icons/move_forward_28")));
    forwardButton_->setStyleSheet(QString::fromLatin1(flat_button_style));
    forwardButton_->setFlat(true);
    forwardButton_->hide();
    // Single shot, so that one pause in typing gives one search; the timer is started again by the
    // next edit.
    searchTimer_->setSingleShot(true);

    connect(form_.emailReceivers, &QLineEdit::textChanged, this, &ShareLinkEmailWidget::onEmailReceiversTextChanged);
    // The string overload is chosen because the slot takes the recipient apart from the row's
    // text.
    connect(completer_, QOverload<const QString&>::of(&QCompleter::activated), this,
            &ShareLinkEmailWidget::onCompleterActivated);
    connect(forwardButton_, &QPushButton::clicked, this, &ShareLinkEmailWidget::showSelectedUsersWidget);
    connect(form_.emailSubject, &QLineEdit::textChanged, this, [this] { updateSendButton(); });
    connect(form_.emailSendBtn, &QPushButton::clicked, this, &ShareLinkEmailWidget::requestEmailSend);
    connect(searchTimer_, &QTimer::timeout, this, [this] { requestUserSearch(); });
    connect(recipientsPanel_, &SelectedUsersWidget::userRemoved, this, [this](int index) { removeRecipient(index); });
    connect(recipientsPanel_, &SelectedUsersWidget::returnToEmailWidget, this,
            &ShareLinkEmailWidget::onReturnToEmailWidgetClicked);
}

// Sorts the input into three cases: empty clears message and suggestions, one or two characters
// show the "too short" hint, and three or more schedule a search. It also runs when code clears
// the field, for instance after a recipient was chosen.
void ShareLinkEmailWidget::onEmailReceiversTextChanged(const QString& text) {
    const auto show_message = [this](const QString& message) {
        form_.labelSearchResult->setText(message);
        form_.labelSearchResult->show();
        form_.searchResultSpacer->changeSize(5, 5, QSizePolicy::Fixed, QSizePolicy::Fixed);
        form_.containerLabelSearchResult->show();
    };
    const auto hide_message = [this] {
        form_.labelSearchResult->hide();
        form_.searchResultSpacer->changeSize(5, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        form_.containerLabelSearchResult->hide();
    };
    if (text.isEmpty()) {
        hide_message();
        completerModel_->setStringList({});
        // With no rows left, complete() finds nothing to offer and closes a popup that is still
        // open.
        completer_->complete();
        return;
    }
    if (text.size() < minimum_search_length) {
        show_message(translate_qstring(QStringLiteral("TLV2_COMPLETER_INSUFFICIENT_CHARACTERS")));
        completerModel_->setStringList({});
        completer_->complete();
    } else {
        hide_message();
        // Starting a running timer restarts it, so each further keystroke pushes the search back
        // by the full delay.
        searchTimer_->start(search_delay_ms);
    }
    if (QLayout* layout = form_.containerLabelSearchResult->layout()) layout->invalidate();
    // A spacer's changeSize() has no effect on screen until its layout is invalidated; activate()
    // then lays the column out at once.
    form_.verticalLayout_Receivers->invalidate();
    form_.verticalLayout_Receivers->activate();
}

// The text is read when the timer fires, so the query is what the field holds then, not what it
// held when the timer was started.
void ShareLinkEmailWidget::requestUserSearch() { emit userSearchRequested(form_.emailReceivers->text()); }

// Receives the search results and turns them into completer rows. The "no result" message depends
// on the results as delivered, before people already chosen are filtered out.
void ShareLinkEmailWidget::updateCompleter(QMap<int, QVariantMap> usersData) {
    QStringList rows;
    if (!usersData.isEmpty()) {
        form_.labelSearchResult->hide();
        form_.searchResultSpacer->changeSize(5, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        form_.containerLabelSearchResult->hide();
        for (auto it = usersData.cbegin(); it != usersData.cend(); ++it) {
            const QString email = it.value().value(QStringLiteral("email")).toString();
            // The address identifies a recipient throughout this code, so a user without one
            // cannot be offered, and one already chosen is not offered again.
            if (email.isEmpty() || chosenEmails_.contains(email)) continue;
            // onCompleterActivated() splits the row at this same ";;", so the separator and the
            // order of the two parts must change in both places together.
            rows.append(email + QStringLiteral(";;") + display_name_of(it.value()));
        }
    } else {
        form_.labelSearchResult->setText(translate_qstring(QStringLiteral("TLV2_COMPLETER_NO_RESULT_FOUND")));
        form_.labelSearchResult->show();
        form_.searchResultSpacer->changeSize(5, 5, QSizePolicy::Fixed, QSizePolicy::Fixed);
        form_.containerLabelSearchResult->show();
    }
    completerModel_->setStringList(rows);
    // The prefix is set from the current text because the rows arrive later than the keystroke
    // that asked for them; the popup then shows only rows containing what is typed now.
    completer_->setCompletionPrefix(form_.emailReceivers->text());
    completer_->complete();
    form_.verticalLayout_Receivers->invalidate();
    form_.verticalLayout_Receivers->activate();
}

void ShareLinkEmailWidget::onCompleterActivated(const QString& text) {
    form_.emailReceivers->clear();
    const QStringList parts = text.split(QStringLiteral(";;"), Qt::KeepEmptyParts);
    // Text without the separator is no row built by updateCompleter() and adds nobody, though the
    // field is cleared all the same.
    if (parts.size() >= 2) {
        RecipientEntry entry;
        entry.email = parts[0];
        entry.displayName = parts[1];
        entry.avatar = initialsAvatar(entry.displayName);
        recipients_.append(entry);
        // Keeps updateCompleter() from offering this address again until removeRecipient() takes
        // it out of the set.
        chosenEmails_.insert(entry.email);
        rebuildRecipientsRow();
        updateSendButton();
    }
    // The completer writes the chosen row back into the field after this slot: clear it again
    // once that is done.
    QTimer::singleShot(0, form_.emailReceivers, [field = form_.emailReceivers] {
        field->clear();
        field->clearFocus();
    });
    form_.emailReceivers->clearFocus();
}

// Rebuilds both the visible row and sendList_ from recipients_. One recipient gets a full chip
// with an optional phone field; several get up to two avatars, a count badge and the button that
// opens the panel. Call it after every change to recipients_, or the list that is sent no longer
// matches the people chosen.
void ShareLinkEmailWidget::rebuildRecipientsRow() {
    removeDuplicateRecipients();
    const int count = recipients_.size();
    empty_layout(form_.usersLayout, forwardButton_);
    std::map<QString, QString> known_phones;
    // Phone numbers typed so far are saved by address before the list is cleared; without this,
    // adding or removing one person would lose everybody's number. Someone no longer in
    // recipients_ is dropped together with their number.
    for (const auto& recipient : sendList_) known_phones.emplace(recipient.email, recipient.phone);
    sendList_.clear();
    const auto known_phone = [&known_phones](const QString& email) {
        const auto it = known_phones.find(email);
        return it == known_phones.end() ? QString() : it->second;
    };
    form_.usersLayout->setSpacing(0);
    form_.usersLayout->setContentsMargins(10, 0, 0, 0);

    if (count == 1) {
        const RecipientEntry& recipient = recipients_.front();
        auto* chip = new QWidget(this);
        chip->setObjectName(QStringLiteral("recipientChip"));
        auto* row = new QHBoxLayout(chip);
        auto* avatar = new QLabel(chip);
        avatar->setPixmap(recipient.avatar);
        row->addWidget(avatar);
        auto* lines = new QVBoxLayout();
        lines->setSpacing(5);
        auto* email = new QLabel(recipient.email, chip);
        email->setObjectName(QStringLiteral("recipientEmail"));
        // Names and addresses come from search results, so they are shown literally and markup in
        // them is not interpreted.
        email->setTextFormat(Qt::PlainText);
        // A tooltip has no plain text setting and draws text that looks like HTML as rich text,
        // hence the escaping.
        email->setToolTip((recipient.displayName + QStringLiteral("(") + recipient.email + QStringLiteral(")"))
                              .toHtmlEscaped());
        email->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        email->setWordWrap(true);
        auto* name = new QLabel(recipient.displayName, chip);
        name->setObjectName(QStringLiteral("recipientName"));
        name->setTextFormat(Qt::PlainText);
        name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        name->setWordWrap(true);
        lines->addWidget(email);
        lines->addWidget(name);
        const QString phone = known_phone(recipient.email);
        // The field exists only if SMS protection was chosen when the row was built; a later
        // change of that option needs another rebuild to show or remove it.
        if (phoneNumbersRequired()) {
            auto* phone_row = new QHBoxLayout();
            auto* field = new QLineEdit(chip);
            field->setObjectName(QStringLiteral("recipientPhone"));
            field->setPlaceholderText(translate_qstring(QStringLiteral("TLV2_COMPLETER_ENTER_PHONE_NUMBER")));
            field->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9()+ ]*")), field));
            field->setText(phone);
            field->setProperty("email", recipient.email);
            // textEdited fires for the user's typing only, not for setText(). The address is
            // captured by value because `recipient` refers into recipients_, which may change
            // while the field lives.
            connect(field, &QLineEdit::textEdited, this, [this, address = recipient.email](const QString& text) {
                setPhone(address, text);
                updateSendButton();
            });
            auto* star = new QLabel(QStringLiteral("*"), chip);
            star->setStyleSheet(QStringLiteral("color: red;"));
            phone_row->addWidget(field);
            phone_row->addWidget(star);
            lines->addLayout(phone_row);
        }
        row->addLayout(lines);
        row->addStretch();
        auto* remove = new QPushButton(chip);
        remove->setObjectName(QStringLiteral("recipientRemove"));
        remove->setIcon(QIcon(QStringLiteral(":/icons/remove")));
        remove->setFlat(true);
        remove->setStyleSheet(QString::fromLatin1(flat_button_style));
        // Index 0 is right here because this chip is built only when there is exactly one
        // recipient.
        connect(remove, &QPushButton::clicked, this, [this] { removeRecipient(0); });
        row->addWidget(remove);
        form_.usersLayout->addWidget(chip);
        sendList_.push_back({recipient.email, phone});
        forwardButton_->hide();
    } else {
        for (int i = 0; i < count && i < 2; ++i) {
            auto* avatar = new QLabel(this);
            avatar->setObjectName(QStringLiteral("recipientAvatar"));
            avatar->setPixmap(recipients_[i].avatar);
            form_.usersLayout->addWidget(avatar, 0, Qt::AlignLeft);
            sendList_.push_back({recipients_[i].email, known_phone(recipients_[i].email)});
        }
        // The badge counts those without an avatar: five recipients give two avatars and "+3". All
        // five still go into sendList_, the last three through the loop below.
        if (count > 2) {
            auto* badge = new QLabel(QStringLiteral("+%1").arg(count - 2), this);
            badge->setObjectName(QStringLiteral("recipientBadge"));
            badge->setFixedSize(32, 32);
            badge->setAlignment(Qt::AlignCenter);
            badge->setStyleSheet(
                QStringLiteral("border: 1px solid black; border-radius: 16px; background-color: lightgray;"));
            form_.usersLayout->addWidget(badge, 0, Qt::AlignLeft);
            for (int i = 2; i < count; ++i)
                sendList_.push_back({recipients_[i].email, known_phone(recipients_[i].email)});
        }
        form_.usersLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        if (count == 0) {
            forwardButton_->hide();
        } else {
            // empty_layout() took the button out of the layout without deleting it, so it has to
            // be added again, after the stretch that pushes it to the right edge.
            form_.usersLayout->addWidget(forwardButton_);
            forwardButton_->show();
        }
    }
    updateSendButton();
    removeDuplicateRecipients();
}

void ShareLinkEmailWidget::removeRecipient(int index) {
    if (index >= 0 && index < recipients_.size()) {
        // The address must leave the set before the entry is removed, because afterwards the index
        // points to the next recipient or past the end.
        chosenEmails_.remove(recipients_[index].email);
        recipients_.remove(index);
        rebuildRecipientsRow();
    }
    // Done for an invalid index as well, so the panel is always brought back in line with
    // recipients_.
    recipientsPanel_->setUsers(recipients_);
    if (recipients_.isEmpty()) {
        // For an empty list the rebuild above still adds its stretch; this takes that out too.
        empty_layout(form_.usersLayout, forwardButton_);
        forwardButton_->hide();
    }
    updateSendButton();
}

void ShareLinkEmailWidget::showSelectedUsersWidget() {
    recipientsPanel_->setUsers(recipients_);
    recipientsPanel_->resize(size());
    const QRect target = recipientsPanel_->geometry();
    QRect start = form_.stackedWidget->geometry();
    // QRect::right() is left + width - 1, so the 1 puts the page just outside: with left 0 and
    // width 400, right() is 399 and the slide starts at 400.
    start.moveLeft(target.right() + 1);
    recipientsPanel_->setGeometry(start);
    // The panel joins the stack the first time it is shown; later calls find it there and do not
    // add it twice.
    if (form_.stackedWidget->indexOf(recipientsPanel_) < 0) form_.stackedWidget->addWidget(recipientsPanel_);
    form_.stackedWidget->setCurrentWidget(recipientsPanel_);
    recipientsPanel_->updateReturnButton();
    auto* slide = new QPropertyAnimation(recipientsPanel_, "geometry", recipientsPanel_);
    slide->setDuration(300);
    slide->setStartValue(start);
    slide->setEndValue(target);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ShareLinkEmailWidget::isSelectedUsersShown() const {
    return form_.stackedWidget->currentWidget() == recipientsPanel_;
}

void ShareLinkEmailWidget::onReturnToEmailWidgetClicked() {
    // With no rows to read, this call changes no number and only works out the Send button again.
    updatePhoneNumbers({});
    form_.stackedWidget->setCurrentWidget(form_.shareLinkPage);
    recipientsPanel_->hide();
}

// Copies the numbers typed in the given rows into sendList_. A row is tied to its recipient by the
// address in a label's tooltip, so rows need a line edit and a tooltip of the form
// "name(address)"; others are skipped.
void ShareLinkEmailWidget::updatePhoneNumbers(QVector<QWidget*> userItems) {
    for (QWidget* row : userItems) {
        if (!row) continue;
        auto* field = row->findChild<QLineEdit*>();
        if (!field) continue;
        const QString phone = field->text();
        QString email;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            const QString tip = label->toolTip();
            if (tip.isEmpty() || !tip.contains(QLatin1Char('@'))) continue;
            const int open = tip.indexOf(QLatin1Char('('));
            const int close = tip.indexOf(QLatin1Char(')'));
            // For "Ann Lee(a@b)" the brackets are at 7 and 11, so three characters from 8 are
            // taken: "a@b".
            if (open >= 0 && close > open) email = tip.mid(open + 1, close - open - 1);
            break;
        }
        if (email.isEmpty()) continue;
        for (auto& recipient : sendList_)
            if (recipient.email == email) {
                recipient.phone = phone;
                break;
            }
    }
    updateSendButton();
}

// Stores the number in both lists: sendList_ is what gets sent, recipients_ is what the panel is
// filled from. An address found in neither is appended to sendList_, where it stays only until the
// next rebuild.
void ShareLinkEmailWidget::setPhone(const QString& email, const QString& phone) {
    bool matched = false;
    for (auto& recipient : sendList_)
        if (recipient.email == email) {
            recipient.phone = phone;
            matched = true;
            break;
        }
    for (auto& recipient : recipients_)
        if (recipient.email == email) {
            recipient.phone = phone;
            return;
        }
    if (!matched) sendList_.push_back({email, phone});
}

// Reads the pending options, not the working link, so a choice on the options page counts before
// it is applied to the link.
bool ShareLinkEmailWidget::phoneNumbersRequired() const { return pending_.protection && pending_.smsProtection; }

void ShareLinkEmailWidget::removeDuplicateRecipients() {
    std::set<QString> seen;
    std::vector<ShareLinkEmail::Recipient> kept;
    for (const auto& recipient : sendList_)
        if (seen.insert(recipient.email).second) kept.push_back(recipient);
    sendList_.swap(kept);
}

void ShareLinkEmailWidget::updateSendButton() {
    bool phones_missing = false;
    if (phoneNumbersRequired())
        for (const auto& recipient : sendList_)
            if (recipient.phone.isEmpty()) phones_missing = true;
    // Send needs a subject, at least one recipient and, under SMS protection, a number for each
    // entry of sendList_. The hint label follows the missing numbers alone, so an empty subject
    // disables Send without showing it.
    form_.emailSendBtn->setEnabled(!form_.emailSubject->text().isEmpty() && !recipients_.isEmpty() &&
                                   !phones_missing);
    smsInfoLabel_->setVisible(phones_missing);
}

void ShareLinkEmailWidget::requestEmailSend() {
    // Must come before the emit, as the signal carries link_ and would otherwise hand over the
    // options from before the user's latest choices.
    applyPendingOptions();
    link_.subject = form_.emailSubject->text();
    link_.text = form_.emailBody->toPlainText();
    emit emailSendRequested(link_, form_.linkTxt->text(), sendList_);
}

void ShareLinkEmailWidget::initEmailBody(const accountinfos* account) {
    QString body = translate_qstring(QStringLiteral("TL_GUI_EMAIL_DEFAULT_BODY"));
    // Without an account the default text simply ends without a sender name. The next line
    // replaces the whole body, including anything typed before.
    if (account) body += account->firstname + QLatin1Char(' ') + account->lastname;
    form_.emailBody->setPlainText(body);
    form_.emailBody->setAlignment(Qt::AlignLeft);
}
