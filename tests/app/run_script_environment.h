#pragma once

// The environment the tests of scripts/run give it: the build under test is used as it stands.
// The script is told to build nothing, and a cmake and a ninja of the test's own come first on
// the path, so that a build it would still start is seen (and fails) instead of writing into
// the build the tests run from.

#include "support/files.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <string>

namespace app_test {

// The tools go into `folder`, which also keeps the record of their calls.
inline void build_nothing(QProcessEnvironment& env, const std::string& folder) {
    for (const char* tool : {"cmake", "ninja"}) {
        const std::string path = folder + "/" + tool;
        kestro_test::write_file(path, "#!/bin/sh\necho \"" + std::string(tool) + " $*\" >> '" + folder +
                                          "/build-calls'\nexit 1\n");
        QFile::setPermissions(QString::fromStdString(path),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    env.insert("PATH", QString::fromStdString(folder) + ":" + env.value("PATH"));
    env.insert("KESTRO_SKIP_BUILD", "1");
}

// The build commands the script ran; empty when it built nothing.
inline std::string build_calls(const std::string& folder) {
    QFile file(QString::fromStdString(folder + "/build-calls"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace app_test
