#pragma once

// What a reply line may carry. A name from the platform (a lock owner, a folder name) goes into a
// menu line or a reply field only through clean_platform_name, which every writer uses: ";",
// "|", CR and LF are removed and each "'" becomes "’", so that no name can end a field, an item
// or a line. Texts inside the JSON replies are written by Qt's JSON classes.

#include <QString>

QString clean_platform_name(const QString& name);

// The text as a JSON string literal, quotes included.
QString json_string(const QString& text);
