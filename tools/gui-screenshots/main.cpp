// Renders every window the GUI has in each of its six languages into PNG files, so that people
// can look at them. Usage: kestro-gui-screenshots [output folder, default ./screenshots]
// The pictures land in <folder>/<window>/<language>/<state>.png. Run it under Xvfb (xvfb-run)
// for the fonts and rendering of a real display; it also runs offscreen.
// kestro-gui-screenshots --grab-screen FILE.png takes a picture of the whole display instead,
// for the pictures of other programs (nautilus_screenshots.sh).

#include "scenes.h"

#include "core/translations.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 3 && QLatin1String(argv[1]) == QLatin1String("--grab-screen")) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "cannot grab the display into %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    translations::instance()->load();
    std::vector<scene> scenes = tray_popup_scenes();
    for (scene& s : confirmation_scenes()) scenes.push_back(std::move(s));
    for (scene& s : settings_dialog_scenes()) scenes.push_back(std::move(s));
    for (scene& s : messages_scenes()) scenes.push_back(std::move(s));
    for (scene& s : legacy_settings_scenes()) scenes.push_back(std::move(s));
    for (scene& s : legacy_task_scenes()) scenes.push_back(std::move(s));
    for (scene& s : setup_folder_scenes()) scenes.push_back(std::move(s));
    for (scene& s : sharing_scenes()) scenes.push_back(std::move(s));
    for (scene& s : sharing_link_scenes()) scenes.push_back(std::move(s));
    for (scene& s : setup_signin_scenes()) scenes.push_back(std::move(s));
    int written = 0;
    for (const char* language : {"fr", "en", "de", "es", "pt", "cn"}) {
        translations::instance()->load_language(language);
        for (const scene& s : scenes) {
            const QString dir = QDir(out).filePath(s.window + QLatin1Char('/') + QLatin1String(language));
            if (!QDir().mkpath(dir)) {
                std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
                return 1;
            }
            const QString file = QDir(dir).filePath(s.state + QStringLiteral(".png"));
            if (!s.render().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            ++written;
        }
    }
    std::printf("%d pictures in %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
