#pragma once

// A system tool played by a small script of the test ("gio", "systemctl"): it appends its
// arguments, one run a line, to "calls" beside it, prints "output" when there is one, and exits
// with the number in "code" (0 when there is none).

#include "support/files.h"
#include "support/sandbox.h"

#include <QFile>
#include <QFileDevice>
#include <QString>

#include <sstream>
#include <string>
#include <vector>

namespace kestro_test {

struct stand_in_program {
    explicit stand_in_program(const std::string& name) : folder(make_temp_dir(name)), path(folder + "/" + name) {
        write_file(path, "#!/bin/sh\ndir=$(dirname \"$0\")\necho \"$*\" >> \"$dir/calls\"\n"
                         "[ -f \"$dir/output\" ] && cat \"$dir/output\"\nexit $(cat \"$dir/code\" 2>/dev/null || echo 0)\n");
        QFile::setPermissions(QString::fromStdString(path),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void answer(int code, const std::string& output = std::string()) const {
        write_file(folder + "/code", std::to_string(code));
        write_file(folder + "/output", output);
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(folder + "/calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string folder;
    std::string path;
};

}  // namespace kestro_test
