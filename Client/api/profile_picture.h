#pragma once

// The signed-in user's picture, kept as a file in the working area.

#include <QImage>

bool has_profile_picture();
// Downloads the picture with a copy of the session's client; nothing happens without a session.
void download_profile_picture();
// The picture scaled to fill a 128-pixel disc (its middle kept) on transparent pixels; the
// default user icon when the picture cannot be loaded.
QImage round_profile_picture();
