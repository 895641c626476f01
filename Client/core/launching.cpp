/*
 * Passes requests to start or show something to the platform's current launcher, after preparing
 * what it needs: native separators for the file manager, a verb for shell_execute(), an encoded
 * link for the mail client.
 */
#include "core/launching.h"

#include "core/text_utils.h"
#include "platform/launcher.h"

#include <QByteArray>
#include <QDir>
#include <QString>

void show_in_explorer(const std::string& utf8_path) {
    plat::current_launcher().show_in_file_manager(
        QDir::toNativeSeparators(QString::fromStdString(utf8_path)).toStdString());
}

// An exit code exists only once the program has ended, so asking for one waits even when `wait` is
// false.
bool shell_execute(const std::string& file, const std::string& parameters, bool wait,
                   int* exit_code, bool elevated) {
    // Paths are already in native form here (see platform/launcher.h).
    return plat::current_launcher().shell_execute(elevated ? "runas" : "open", file, parameters,
                                                  wait || exit_code != nullptr, exit_code);
}

void open_local_file(const std::string& utf8_path) {
    plat::current_launcher().open_document(utf8_path);
}

void open_mail_client(const std::string& address, const std::string& subject,
                      const std::string& body) {
    std::string link = "mailto:";
    if (!address.empty()) {
        // '@' stays readable; everything that could start another field is encoded.
        const QByteArray encoded =
            QByteArray(address.data(), static_cast<int>(address.size())).toPercentEncoding("@");
        link += std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    }
    if (!subject.empty())
        link += "?subject=" + url_encode(subject);
    // The first field follows '?', later ones '&': subject "a" and body "b" give
    // "mailto:?subject=a&body=b", the body alone "mailto:?body=b".
    if (!body.empty())
        link += (subject.empty() ? "?body=" : "&body=") + url_encode(body);

    plat::launcher& launcher = plat::current_launcher();
    // The shell is the second attempt, used only when open_url() reports failure.
    if (!launcher.open_url(link))
        launcher.shell_open_url(link);
}
