/*
 * Collects the names of the installed seam interfaces and writes them out in one go, doing nothing
 * when the variable is unset or empty.
 */
#include "app/installed_services_report.h"

#include "core/logger.h"
#include "core/seam.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

void report_installed_services_if_asked() {
    const QByteArray file = qgetenv(installed_services_file_variable);
    if (file.isEmpty()) return;
    QByteArray text;
    for (const std::string& name : seams::installed_interfaces())
        text += QByteArray::fromStdString(name) + '\n';
    // Whole or not at all: the reader waits for the file to appear.
    QSaveFile out(QString::fromLocal8Bit(file));
    // A short write counts as a failure too; without commit() the target file is not created or
    // replaced.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        logger::instance()->log("[APP] Liste des services installes non ecrite", loglevel::error);
}
