#pragma once

// Stand-ins for the helper installer, the overlay checker and the elevation program, written
// into a program folder of the test. Each records its command line in the folder's "calls"
// file; the installer answers, per verb, the code of the line "<verb> <code>" of "codes"
// (1 when none), the checker the code in "checker_code" (0 when none).

#include "app/helper_setup.h"
#include "platform/launcher.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QFile>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <string>

namespace app_test {

inline void write_program(const std::string& path, const std::string& body) {
    kestro_test::write_file(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(QString::fromStdString(path),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct helper_stand_ins {
    // Makes the programs in a fresh folder and points the program folder and the elevation at them.
    helper_stand_ins() : folder(kestro_test::make_temp_dir("program")) {
        set_program_folder(folder);
        write_program(folder + "/KVHelperInstaller",
                      "dir=$(dirname \"$0\")\necho \"$*\" >> \"$dir/calls\"\n"
                      "code=$(grep \"^$1 \" \"$dir/codes\" | cut -d' ' -f2)\nexit ${code:-1}\n");
        write_program(folder + "/KVOverlayChecker",
                      "dir=$(dirname \"$0\")\necho \"overlay-checker $*\" >> \"$dir/calls\"\n"
                      "exit $(cat \"$dir/checker_code\" 2>/dev/null || echo 0)\n");
        write_program(folder + "/elevate",
                      "echo \"elevated $(basename \"$1\")\" >> \"$(dirname \"$1\")/calls\"\nexec \"$@\"\n");
        plat::set_elevation_program(folder + "/elevate");
    }
    ~helper_stand_ins() { set_program_folder(std::string()); }

    void codes(const std::string& lines) const { kestro_test::write_file(folder + "/codes", lines); }
    void checker_code(int code) const { kestro_test::write_file(folder + "/checker_code", std::to_string(code)); }
    QStringList calls() const {
        QFile file(QString::fromStdString(folder + "/calls"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        lines.removeAll(QString());
        return lines;
    }

    std::string folder;
};

}  // namespace app_test
