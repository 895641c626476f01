#pragma once

// The signed-in user's picture, kept as a file in the working area.

#include <QImage>

bool has_profile_picture();
// Downloads the picture with a copy of the session's client; nothing happens without a session.
void download_profile_picture();
// The picture cut to the ellipse touching its edges, on transparent pixels; the default user
// icon when the picture cannot be loaded.
QImage round_profile_picture();
