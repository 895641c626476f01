#include "api/profile_picture.h"

#include "api/apifunctions.h"
#include "api/session_client.h"
#include "core/seam.h"
#include "filesystem/application_folders.h"

#include <QBrush>
#include <QFile>
#include <QPainter>
#include <QPen>

bool has_profile_picture() { return QFile::exists(get_profile_picture_path()); }

void download_profile_picture() {
    const auto session = seam<session_client>::get();
    if (!session) return;
    apifunctions client;
    if (!session->copy_client(client)) return;
    client.download_account_picture(get_profile_picture_path());
}

QImage round_profile_picture() {
    const QImage picture(get_profile_picture_path());
    if (picture.isNull()) return QImage(":/icons/user-active");
    // A picture of any size and shape (a platform may send a single pixel) fills a disc large
    // enough for every place it is shown, its middle kept.
    constexpr int side = 128;
    const QImage filled = picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage square = filled.copy((filled.width() - side) / 2, (filled.height() - side) / 2, side, side);
    QImage round(side, side, QImage::Format_ARGB32);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::transparent));
    painter.setBrush(QBrush(square));
    painter.drawEllipse(0, 0, side, side);
    painter.end();
    return round;
}
