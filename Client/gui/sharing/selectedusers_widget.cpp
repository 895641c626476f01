/*
 * Shows the chosen recipients as rows in a scroll area and reports what the user does in them.
 * setUsers drops the old rows and has makeRow build new ones; rows_ and separators_ run in
 * parallel, so one index names a row, the line below it and the recipient's place in the list. The
 * owner answers questions about the dialog's state and receives the phone numbers, while a removal
 * or a step back leaves as a signal. The owner is called without a null check, so it must be valid
 * whenever rows are built or clicked.
 */
#include "gui/sharing/selectedusers_widget.h"

#include "api/translate_qstring.h"
#include "gui/sharing/avatar_painting.h"
#include "gui/sharing/selectedusersowner.h"
#include "gui/sharing/sharing_resources.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const char* const borderless_button_sheet =
    "QPushButton { border: none; outline: none; } QPushButton:focus { border: none; outline: none; }";

}  // namespace

// Builds the empty frame: a header with the hidden return button above the scroll area. The owner
// is only stored here, not called, so a dialog may pass itself while it is still being
// constructed.
SelectedUsersWidget::SelectedUsersWidget(QWidget* parent, SelectedUsersOwner* owner)
    : QWidget(parent),
      owner_(owner),
      returnButton_(new QPushButton(this)),
      scrollArea_(new QScrollArea(this)),
      content_(new QWidget),
      contentLayout_(new QVBoxLayout(content_)) {
    register_sharing_resources();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    returnButton_->setText(QString());
    returnButton_->setIcon(QIcon(QStringLiteral(":/icons/move_back_28")));
    returnButton_->setStyleSheet(QStringLiteral("border: none;"));
    returnButton_->hide();
    connect(returnButton_, &QPushButton::clicked, this, &SelectedUsersWidget::onReturnButtonClicked);
    header->addWidget(returnButton_);
    header->addStretch();
    layout->addLayout(header);

    scrollArea_->setWidgetResizable(true);
    scrollArea_->setStyleSheet(QStringLiteral("border: none;"));
    contentLayout_->setContentsMargins(0, 0, 10, 0);
    contentLayout_->setSpacing(0);
    // content_ was created without a parent; setWidget makes the scroll area its owner.
    scrollArea_->setWidget(content_);
    layout->addWidget(scrollArea_);
}

SelectedUsersWidget::~SelectedUsersWidget() = default;

void SelectedUsersWidget::setUsers(const QVector<RecipientEntry>& users) {
    // A rebuild often runs inside a row's own remove click: the old rows go later.
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater acts only once control is back in the event loop, so the old row is
            // hidden now to keep it from showing among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete the widget it
        // held. The closing spacer has no widget and ends here.
        delete item;
    }
    rows_.clear();
    separators_.clear();

    if (!users.isEmpty() && owner_->isSelectedUsersShown()) returnButton_->show();

    for (int i = 0; i < users.size(); ++i) {
        QWidget* row = makeRow(users[i], i);
        contentLayout_->addWidget(row);
        rows_.append(row);
        auto* separator = new QFrame(this);
        separator->setFrameShape(QFrame::HLine);
        separator->setFrameShadow(QFrame::Plain);
        separator->setStyleSheet(QStringLiteral("border: none; background-color: #F2F2F2; height: 0.5px;"));
        contentLayout_->addWidget(separator);
        separators_.append(separator);
    }
    // The spacer takes the height left over and keeps the rows at the top. Three users thus give
    // seven layout items: three rows, three separators and this one.
    contentLayout_->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    owner_->updateSendButton();
}

QWidget* SelectedUsersWidget::makeRow(const RecipientEntry& user, int index) {
    auto* row = new QWidget(this);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* rowLayout = new QHBoxLayout(row);

    auto* picture = new QLabel(row);
    picture->setFixedSize(32, 32);
    picture->setStyleSheet(QStringLiteral("border: 1px solid black; border-radius: 16px;"));
    picture->setPixmap(user.avatar.isNull() ? initialsAvatar(user.displayName) : roundAvatar(user.avatar));

    auto* textBlock = new QWidget(row);
    textBlock->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* textLayout = new QVBoxLayout(textBlock);
    textLayout->setSpacing(2);
    textLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* email = new QLabel(user.email, textBlock);
    email->setTextFormat(Qt::PlainText);
    email->setAlignment(Qt::AlignLeft);
    // The dialog reads the address back from this form when the panel is left.
    email->setToolTip(user.displayName.toHtmlEscaped() + QLatin1Char('(') + user.email.toHtmlEscaped() +
                      QLatin1Char(')'));
    auto* name = new QLabel(user.displayName, textBlock);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignLeft);
    textLayout->addWidget(email);
    textLayout->addWidget(name);

    // The question is asked while the row is built, so a change of protection reaches the rows
    // with the next setUsers.
    if (owner_->phoneNumbersRequired()) {
        auto* phoneLine = new QHBoxLayout;
        auto* phone = new QLineEdit(textBlock);
        phone->setPlaceholderText(translate_qstring(QStringLiteral("TLV2_COMPLETER_ENTER_PHONE_NUMBER")));
        phone->setStyleSheet(QStringLiteral("border: 1px solid grey;"));
        phone->setMaximumWidth(250);
        // The star lets an empty field pass. "+33 (0)6" can be typed, while the dash of "06-12" is
        // refused.
        phone->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9()+ ]*")), phone));
        if (!user.phone.isEmpty()) phone->setText(user.phone);
        // The handler outlives the reference to the user, so it keeps its own copy of the address.
        // An address also stays right when removals shift the indices.
        const QString address = user.email;
        // textEdited reports only what the user types, so filling in the known number above does
        // not call the owner.
        connect(phone, &QLineEdit::textEdited, this, [this, address](const QString& text) {
            owner_->setPhone(address, text);
            owner_->updateSendButton();
        });
        auto* star = new QLabel(QStringLiteral("*"), textBlock);
        star->setStyleSheet(QStringLiteral("color: red;"));
        phoneLine->addWidget(phone);
        phoneLine->addWidget(star);
        textLayout->addLayout(phoneLine);
    }

    auto* remove = new QPushButton(row);
    remove->setFlat(true);
    remove->setIcon(QIcon(QStringLiteral(":/icons/remove")));
    remove->setStyleSheet(QString::fromLatin1(borderless_button_sheet));
    // The property ties the button to its row and also marks it as the one to renumber after a
    // removal.
    remove->setProperty("index", index);
    connect(remove, &QPushButton::clicked, this, &SelectedUsersWidget::onRemoveButtonClicked);

    rowLayout->addWidget(picture);
    rowLayout->addWidget(textBlock);
    rowLayout->addWidget(remove);
    return row;
}

void SelectedUsersWidget::onRemoveButtonClicked() {
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button) return;
    const int index = button->property("index").toInt();
    if (index < 0 || index >= rows_.size()) return;
    // The clicked button is a child of this row and its signal is still being delivered, so the
    // row may not be deleted on the spot.
    rows_.takeAt(index)->deleteLater();
    if (index < separators_.size()) separators_.takeAt(index)->deleteLater();
    // The lists are already shortened here, because a directly connected owner may call setUsers
    // before emit returns. The index is the one from before the removal: taking 1 out of 0, 1, 2
    // reports 1, and the former row 2 then becomes 1.
    emit userRemoved(index);
    // The owner may have rebuilt every row meanwhile; renumber whatever stands now.
    for (int i = index; i < rows_.size(); ++i)
        for (auto* remove : rows_[i]->findChildren<QPushButton*>())
            if (remove->property("index").isValid()) remove->setProperty("index", i);
}

// The owner reads the phone fields before the signal goes out, while the rows still stand.
void SelectedUsersWidget::onReturnButtonClicked() {
    owner_->updatePhoneNumbers(rows_);
    emit returnToEmailWidget();
}

// Only ever shows the button, and asks for the page at the moment of the call, so it has to run
// after the dialog has switched pages.
void SelectedUsersWidget::updateReturnButton() {
    if (owner_->isSelectedUsersShown()) returnButton_->show();
}
