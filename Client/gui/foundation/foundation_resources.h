#pragma once

// Makes the embedded style sheets and icons of the GUI readable; safe to call many times.
void register_foundation_resources();
