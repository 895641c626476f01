/*
 * Lets the user pick a day in a calendar and a time in two spin boxes, styled from a sheet kept in
 * the resources. The validate button ends the dialog as accepted, the cancel button as rejected.
 * Nothing is stored on the way: dateTime() reads the widgets when called, and they keep their
 * values after the dialog closes.
 */
#include "gui/sharing/customdatetimedialog.h"

#include "api/translate_qstring.h"
#include "gui/sharing/sharing_resources.h"

#include <QCalendarWidget>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Gives an empty string when the resource cannot be opened, and the constructor then leaves the
// inherited style in place.
QString calendar_sheet() {
    QFile file(QStringLiteral(":/style/calendar"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

CustomDateTimeDialog::CustomDateTimeDialog(QWidget* parent)
    : QDialog(parent),
      calendar_(new QCalendarWidget(this)),
      hours_(new QSpinBox(this)),
      minutes_(new QSpinBox(this)),
      validate_(new QPushButton(this)),
      cancel_(new QPushButton(this)),
      hoursLabel_(new QLabel(this)),
      minutesLabel_(new QLabel(this)) {
    // Must come before the first ":/" path below, since the icon and the style sheet are looked up
    // among registered resources.
    register_sharing_resources();
    setWindowIcon(QIcon(QStringLiteral(":/icons/calendrier")));
    setWindowTitle(translate_qstring(QStringLiteral("TLV2_CALENDAR_TITLE")));

    hoursLabel_->setText(translate_qstring(QStringLiteral("TLV2_CALENDAR_HOUR")));
    // With hours held to 0-23 and minutes to 0-59, the QTime built in dateTime() is a valid one.
    hours_->setRange(0, 23);
    hours_->setValue(0);
    minutesLabel_->setText(translate_qstring(QStringLiteral("TLV2_CALENDAR_MINUTE")));
    minutes_->setRange(0, 59);
    minutes_->setValue(0);

    validate_->setObjectName(QStringLiteral("okButton"));
    validate_->setText(translate_qstring(QStringLiteral("TLV2_CALENDAR_VALIDATE")));
    validate_->setMinimumSize(150, 40);
    validate_->setMaximumSize(200, 50);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setText(QStringLiteral("X"));
    cancel_->setMinimumSize(50, 40);
    cancel_->setMaximumSize(80, 50);
    connect(validate_, &QPushButton::clicked, this, &CustomDateTimeDialog::onAccept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    const QString sheet = calendar_sheet();
    if (!sheet.isEmpty()) setStyleSheet(sheet);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(calendar_);
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(hoursLabel_);
    timeRow->addWidget(hours_);
    timeRow->addWidget(minutesLabel_);
    timeRow->addWidget(minutes_);
    layout->addLayout(timeRow);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(10);
    // Stretches 2 and 1 share the width: 240 pixels left after the spacing give 160 and 80, and
    // the maximum sizes stop further growth.
    buttonRow->addWidget(validate_, 2);
    buttonRow->addWidget(cancel_, 1);
    layout->addLayout(buttonRow);
}

CustomDateTimeDialog::~CustomDateTimeDialog() = default;

// Left untouched, the dialog gives today at 00:00; hour 9 and minute 5 give 09:05:00.
QDateTime CustomDateTimeDialog::dateTime() const {
    return QDateTime(calendar_->selectedDate(), QTime(hours_->value(), minutes_->value(), 0, 0), Qt::LocalTime);
}

void CustomDateTimeDialog::onAccept() { accept(); }
