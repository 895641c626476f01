#pragma once

// Makes the icons of the link dialogs readable; safe to call many times.
void register_link_resources();
