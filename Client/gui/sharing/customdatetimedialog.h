#pragma once

// A modal picker of a day and a time of day (hours and minutes), for expiry fields.

#include <QDateTime>
#include <QDialog>

class QCalendarWidget;
class QLabel;
class QPushButton;
class QSpinBox;

class CustomDateTimeDialog : public QDialog {
    Q_OBJECT

public:
    explicit CustomDateTimeDialog(QWidget* parent);
    ~CustomDateTimeDialog() override;

    // The chosen day at the chosen hour and minute, local time, seconds 0.
    QDateTime dateTime() const;

private slots:
    void onAccept();

private:
    QCalendarWidget* calendar_;
    QSpinBox* hours_;
    QSpinBox* minutes_;
    QPushButton* validate_;
    QPushButton* cancel_;
    QLabel* hoursLabel_;
    QLabel* minutesLabel_;
};
