#include "gui/foundation/appfonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_embedded_fonts() {
#ifdef KESTRO_EMBEDDED_FONTS
    Q_INIT_RESOURCE(fonts);
#endif
}

namespace {

// The family of the registered face; empty when nothing was registered.
QString family_of(int id) { return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0); }

QString register_font_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return family_of(QFontDatabase::addApplicationFontFromData(file.readAll()));
}

// The embedded face stands for a family the windows name but this system lacks.
void stand_in(const char* family, const QString& face) {
    if (!face.isEmpty()) QFont::insertSubstitution(QString::fromLatin1(family), face);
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
    register_embedded_fonts();
    QString nunito;
    if (QFile::exists(QStringLiteral(":/font/Nunito sans")))
        nunito = family_of(QFontDatabase::addApplicationFont(QStringLiteral(":/font/Nunito sans")));
    const QString regular = register_font_file(QStringLiteral(":/Fonts/segoeui.ttf"));
    const QString semilight = register_font_file(QStringLiteral(":/Fonts/segoeuisl.ttf"));
    stand_in("Nunito Sans", nunito);
    stand_in("Segoe UI", regular);
    stand_in("Segoe UI Semilight", semilight);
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
