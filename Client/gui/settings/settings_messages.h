#pragma once

// The message windows the settings pages raise: a confirmation, an alert and a desktop
// notification. The alert and the notification may be raised from any thread.

#include <QString>

// An information window with OK and Cancel, modal; true when the user pressed OK.
bool settings_confirm(const QString& text);
// An alert with OK, not waited for.
void settings_alert(const QString& text);
void settings_notify(const QString& title, const QString& text);
