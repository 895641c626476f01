#pragma once

// Round 32 x 32 pictures of recipients: a picture clipped to a circle, or a black disc with
// the initials of the name in white.

#include <QPixmap>
#include <QString>

// The first letters of the first two blank-separated words, upper-cased; an empty word adds
// nothing.
QString initialsOf(const QString& displayName);
// A 32 x 32 transparent pixmap with a black disc and the initials, clipped to a circle.
QPixmap initialsAvatar(const QString& displayName);
// The picture scaled into 32 x 32 (aspect kept, smooth) and clipped to a circle.
QPixmap roundAvatar(const QPixmap& picture);
