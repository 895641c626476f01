#pragma once

#include <QString>

// Makes the embedded pictures of the older settings windows readable; safe to call many times.
void register_legacy_settings_resources();

// The style sheet of the older settings windows and their tabs.
QString legacy_settings_style();
