#pragma once

// A Python tool of tools/ run as a child process by a test fixture: started with python3, it
// prints "key: value" lines, then "ready" once it serves.

#include <QProcess>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestro_test {

// Starts the script (a path below the source tree) and reads its lines up to "ready"; the
// "key: value" lines go to `values`. Throws std::runtime_error, naming `stderr_file`, when it
// does not get ready.
std::unique_ptr<QProcess> start_tool(const std::string& script, const std::vector<std::string>& args,
                                     const std::string& stderr_file,
                                     std::map<std::string, std::string>& values);

// Terminates the tool, killing it when it does not end.
void stop_tool(std::unique_ptr<QProcess>& process);

}  // namespace kestro_test
