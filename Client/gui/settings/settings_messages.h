#pragma once

// The message windows the settings pages raise: a confirmation, an alert and a desktop
// notification. Each runs on the GUI thread (posted there when called from another thread);
// without the hub's message windows the text goes to the log and a confirmation counts as
// refused.

#include <QString>

// Modal; true when the user accepted.
bool settings_confirm(const QString& text);
void settings_alert(const QString& text);
void settings_notify(const QString& title, const QString& text);
