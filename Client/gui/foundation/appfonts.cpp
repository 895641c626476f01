#include "gui/foundation/appfonts.h"

#include <QFile>
#include <QFontDatabase>

namespace {

void register_font_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QFontDatabase::addApplicationFontFromData(file.readAll());
}

}  // namespace

AppFonts* AppFonts::instance() {
    static AppFonts* fonts = [] {
        auto* created = new AppFonts();
        created->load();
        return created;
    }();
    return fonts;
}

void AppFonts::load() {
    if (QFile::exists(QStringLiteral(":/font/Nunito sans")))
        QFontDatabase::addApplicationFont(QStringLiteral(":/font/Nunito sans"));
    register_font_file(QStringLiteral(":/Fonts/segoeui.ttf"));
    register_font_file(QStringLiteral(":/Fonts/segoeuisl.ttf"));
    const struct {
        const char* family;
        int points;
    } table[] = {{"Segoe UI Semilight", 9}, {"Segoe UI Semilight", 10}, {"Segoe UI", 10}, {"Segoe UI", 9},
                 {"Segoe UI Semilight", 11}};
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
        fonts_[i].setFamily(QString::fromLatin1(table[i].family));
        fonts_[i].setPointSize(table[i].points);
    }
}
