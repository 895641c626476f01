#pragma once

// The copy hook's answer to one folder operation: moves are put to the client program, every
// other operation goes ahead.

#include <functional>
#include <string>

namespace shellext {
class ShellExtTcpClient;
}

namespace copy_hook {

enum file_operation : unsigned { fo_move = 1, fo_copy = 2, fo_delete = 3, fo_rename = 4 };
enum answer : int { answer_yes = 6, answer_no = 7 };

// A path as the file manager hands it: absent, or its text for the log (narrowed as the log
// narrows wide text) and in UTF-8 for the request.
struct given_path {
    bool given = false;
    std::wstring logged;
    std::string utf8;
};

// `client` is asked for only when a move is to be checked, so that other operations never
// build it.
int copy_callback(unsigned operation, const given_path& source, const given_path& destination,
                  const std::function<shellext::ShellExtTcpClient&()>& client);

}  // namespace copy_hook
