#pragma once

// An application that has a file open, as an office program keeps its document while it is
// edited: a shell holding a descriptor on it until the object goes.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace kestro_test {

class holding_program {
public:
    explicit holding_program(const std::string& path) {
        process_.start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("exec 3<\"$1\"; echo ready; exec sleep 60"),
                        QStringLiteral("sh"), QString::fromStdString(path)});
        ready_ = process_.waitForReadyRead(10000);
    }
    ~holding_program() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    holding_program(const holding_program&) = delete;
    holding_program& operator=(const holding_program&) = delete;
    // The file is open in the program.
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

}  // namespace kestro_test
