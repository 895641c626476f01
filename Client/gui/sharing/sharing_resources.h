#pragma once

// Makes the icons and style sheets of the sharing dialogs readable; safe to call many times.
void register_sharing_resources();
