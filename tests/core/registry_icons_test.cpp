/*
 * Checks how a file suffix or file name is turned into the path of a picture in the Qt resources,
 * with a generic picture for whatever is not listed. The list is built once, on first use, so the
 * threaded test has to stay first to exercise that moment.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

#include <thread>
#include <vector>

#include "core/registry_utils.h"

namespace {

const QStringList suffixes = QString::fromLatin1(
    "aac aep aepx ai avi css csv db doc docx dwg dwt dxf eps exe gif html indd jpeg js json jsx "
    "mov mp3 mp4 odp ods odt pdf php png pps ppt prproj psd rar rtf tiff ts tsv tsx txt wav xls "
    "xlsx xlt xml zip").split(QLatin1Char(' '));

// First in this program, so that the threads race for the one-time listing.
TEST(FileTypeIcons, FirstUseFromManyThreadsAgrees) {
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // nothing is reallocated.
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([i, &results] { results[i] = file_type_icon(QStringLiteral("zip")); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const QString& r : results) {
        EXPECT_EQ(r, QStringLiteral(":ext/zip"));
    }
}

TEST(FileTypeIcons, EverySuffixHasItsPicture) {
    // The count catches a space lost where the literals join, which would merge "jsx" and "mov"
    // into one suffix.
    ASSERT_EQ(suffixes.size(), 48);
    for (const QString& suffix : suffixes) {
        const QString path = file_type_icon(suffix);
        EXPECT_EQ(path, QStringLiteral(":ext/") + suffix);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(folder_icon()));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":ext/generic")));
    EXPECT_EQ(folder_icon(), QStringLiteral(":ext/folder"));
}

TEST(FileTypeIcons, LookUpRules) {
    struct example {
        const char* input;
        const char* expected;
    };
    // Case is ignored and jpg shares the jpeg picture. The whole text must match a suffix, so
    // "tar.gz" and "../pdf" fall back to generic.
    const example by_suffix[] = {
        {"PDF", ":ext/pdf"},     {"jpg", ":ext/jpeg"},      {"JPG", ":ext/jpeg"},
        {"jpeg", ":ext/jpeg"},   {"docx", ":ext/docx"},     {"heic", ":ext/generic"},
        {"", ":ext/generic"},    {"tar.gz", ":ext/generic"}, {"../pdf", ":ext/generic"},
    };
    for (const example& e : by_suffix) {
        EXPECT_EQ(file_type_icon(QString::fromUtf8(e.input)), QString::fromUtf8(e.expected))
            << e.input;
    }
    // The suffix starts at the first dot of the file name: "draft.backup.txt" gives "backup.txt"
    // and so generic, although txt is listed. Dots in folder names do not count, as
    // "/a.b/report.pdf" shows.
    const example by_name[] = {
        {"photo.JPG", ":ext/jpeg"},       {"archive.tar.gz", ":ext/generic"},
        {"x.docx", ":ext/docx"},          {"README", ":ext/generic"},
        {"/a.b/report.pdf", ":ext/pdf"},  {"draft.backup.txt", ":ext/generic"},
    };
    for (const example& e : by_name) {
        EXPECT_EQ(file_type_icon_full_suffix(QString::fromUtf8(e.input)),
                  QString::fromUtf8(e.expected))
            << e.input;
    }
}

TEST(FileTypeIcons, PicturesLoad) {
    for (const QString& name : {QStringLiteral("pdf"), QStringLiteral("folder"),
                                QStringLiteral("generic")}) {
        // Decodes the picture, which catches a damaged file or an unsupported format that an
        // existence check would pass.
        QImage image(QStringLiteral(":ext/") + name);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
    }
}

}  // namespace
