/*
 * Compresses each file of a flat folder into a packed file beside it, and can then delete the
 * originals.
 */
#include "app/report_packing.h"

#include "platform/private_folder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

bool pack_file(const std::string& source, const std::string& target) {
    QFile input(QString::fromStdString(source));
    // A file of exactly the limit is refused as well, which makes pack_report_files() fail as a
    // whole.
    if (input.size() >= pack_size_limit) return false;
    if (!input.open(QIODevice::ReadOnly)) return false;
    // QSaveFile writes to a temporary file that becomes the target only at commit(), so an early
    // return leaves no half-written archive.
    QSaveFile output(QString::fromStdString(target));
    if (!output.open(QIODevice::WriteOnly)) return false;
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(pack_chunk_size);
        if (chunk.isEmpty()) return false;  // a read error
        // Each chunk is compressed on its own, so memory use follows the chunk size and not the
        // file size.
        const QByteArray block = qCompress(chunk);
        if (output.write(block) != block.size()) return false;
    }
    if (!output.commit()) return false;
    // Qt writes the file under the umask; the packed copy is as private as the folder it is in.
    if (plat::in_private_folder(target)) plat::close_to_others(target);
    return true;
}

bool pack_report_files(const std::string& folder, const std::string& extension, bool remove_originals) {
    const QDir dir(QString::fromStdString(folder));
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    std::vector<QString> packed;
    for (const QFileInfo& entry : entries) {
        // A sub-folder fails the packing, so callers must fill the folder flat.
        if (entry.isDir()) return false;
        const std::string path = entry.absoluteFilePath().toStdString();
        if (!pack_file(path, path + extension)) return false;
        packed.push_back(entry.absoluteFilePath());
    }
    // Done only after every file has been packed, so a packing failure leaves all the originals in
    // place.
    if (remove_originals)
        for (const QString& path : packed) QFile::remove(path);
    return true;
}
