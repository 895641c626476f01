#pragma once

// Makes the icons of the message windows readable; safe to call many times.
void register_messages_resources();
