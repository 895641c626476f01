#pragma once

// Makes the embedded images of the move confirmations, the error rows and the password dialog
// readable; safe to call many times.
void register_message_images();
