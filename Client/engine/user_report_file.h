#pragma once

// A text file in the user's desktop folder that lists paths for the user to read (what the
// first synchronisation deleted, paths too long for the disk): UTF-8 with a byte-order mark,
// one path a line, each line ended by CR LF, written through at once. The file, and the
// desktop folder when missing, are made with the first line: a list with nothing in it leaves
// nothing behind.

#include <QFile>
#include <QString>

#include <string>

class user_report_file {
public:
    // Names "<desktop>/<prefix><time stamp>.txt"; the time stamp follows the Qt format given.
    user_report_file(const QString& prefix, const QString& stamp_format);
    ~user_report_file();

    bool is_open() const { return file_.isOpen(); }
    QString error_text() const { return file_.errorString(); }
    std::string path() const { return file_.fileName().toStdString(); }

    // False when the line could not be written (or the file not made).
    bool write_line(const std::string& line);
    // Closes the file and deletes it, when it was made.
    void discard();

    user_report_file(const user_report_file&) = delete;
    user_report_file& operator=(const user_report_file&) = delete;

private:
    QFile file_;
};

// The user's desktop folder, with a final "/".
QString user_desktop_folder();
