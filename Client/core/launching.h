#pragma once

// Starting other programs: the file manager, documents, the mail client.

#include <string>

void show_in_explorer(const std::string& utf8_path);
bool shell_execute(const std::string& file, const std::string& parameters, bool wait,
                   int* exit_code, bool elevated);
void open_local_file(const std::string& utf8_path);
// A "mailto:" link; address, subject and body are percent-encoded, so that their text can
// neither add fields nor cut the message.
void open_mail_client(const std::string& address, const std::string& subject,
                      const std::string& body);
