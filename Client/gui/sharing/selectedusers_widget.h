#pragma once

// The recipient panel of the share dialog: one row per chosen recipient with a round picture,
// the address and the name, a remove button and, for SMS-protected shares, a phone field.

#include "gui/sharing/recipiententry.h"

#include <QVector>
#include <QWidget>

class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SelectedUsersOwner;

class SelectedUsersWidget : public QWidget {
    Q_OBJECT

public:
    SelectedUsersWidget(QWidget* parent, SelectedUsersOwner* owner);
    ~SelectedUsersWidget() override;

    // Replaces every row.
    void setUsers(const QVector<RecipientEntry>& users);
    void updateReturnButton();

    const QVector<QWidget*>& rows() const { return rows_; }

    // Test knobs: the parts of this widget its tests drive.
    int separatorCount() const { return separators_.size(); }
    QPushButton* returnButton() const { return returnButton_; }

signals:
    void userRemoved(int index);
    void returnToEmailWidget();

private slots:
    void onRemoveButtonClicked();
    void onReturnButtonClicked();

private:
    QWidget* makeRow(const RecipientEntry& user, int index);

    SelectedUsersOwner* owner_;
    QVector<QWidget*> rows_;
    QVector<QWidget*> separators_;
    QPushButton* returnButton_;
    QScrollArea* scrollArea_;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
};
