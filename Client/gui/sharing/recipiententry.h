#pragma once

// One recipient chosen in the share dialog's e-mail tab.

#include <QPixmap>
#include <QString>

struct RecipientEntry {
    QString email;
    QString displayName;  // first name, a blank, last name
    QPixmap avatar;       // 32 x 32; null when there is none
    QString phone;        // empty until entered
};
