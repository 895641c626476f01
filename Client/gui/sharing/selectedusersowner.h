#pragma once

// What the recipient panel asks of the dialog that holds the chosen recipients.

#include <QString>
#include <QVector>

class QWidget;

class SelectedUsersOwner {
public:
    virtual ~SelectedUsersOwner() = default;

    // The panel is the page the dialog shows.
    virtual bool isSelectedUsersShown() const = 0;
    // The share is protected by an SMS code, so every recipient needs a phone number.
    virtual bool phoneNumbersRequired() const = 0;
    virtual void setPhone(const QString& email, const QString& phone) = 0;
    virtual void updateSendButton() = 0;
    // Reads back the phone fields of the panel's rows.
    virtual void updatePhoneNumbers(QVector<QWidget*> userItems) = 0;
};
