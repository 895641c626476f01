// kestro-setup: configures the client for a platform without the first-run windows. It signs
// in with a login and a password, makes sure the remote folder exists in the user's space, and
// writes the settings and one sync task into the client's own configuration.
//
//   kestro-setup --host H --port P [--ssl] --login L --password-file FILE --local DIR
//                [--remote-folder NAME]
//   kestro-setup --status      prints "configured" (exit 0) or "not configured" (exit 1)
//
// The password is read from a file (or "-" for standard input) so that it never shows in the
// process list. Exit code 0 when the client is configured.

#include "api/apifunctions.h"
#include "core/file_contents.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "filesystem/application_folders.h"

#include <QCoreApplication>
#include <QDir>

#include <iostream>
#include <map>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: kestro-setup --host H --port P [--ssl] --login L --password-file FILE|- --local DIR"
                 " [--remote-folder NAME]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::string(argv[1]) == "--status") {
        logger::instance()->set_level(loglevel::none);
        const bool configured = !configurationmanager::instance()->is_default_config();
        std::cout << (configured ? "configured" : "not configured") << "\n";
        logger::destroy_instance();
        return configured ? 0 : 1;
    }
    std::map<std::string, std::string> options;
    bool ssl = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--ssl") {
            ssl = true;
        } else if (word.rfind("--", 0) == 0 && i + 1 < argc) {
            options[word.substr(2)] = argv[++i];
        } else {
            return usage();
        }
    }
    for (const char* required : {"host", "port", "login", "password-file", "local"})
        if (options[required].empty()) return usage();
    const std::string remote_name = options.count("remote-folder") ? options["remote-folder"] : "Kestrova Derav";
    const int port = std::stoi(options["port"]);
    std::string password;
    if (!read_first_line(options["password-file"], password)) {
        std::cerr << "kestro-setup: no password could be read\n";
        return 1;
    }
    logger::instance()->set_level(loglevel::warn);

    apifunctions client(ssl, options["host"], port);
    if (client.authenticate("", options["login"], password) != 0) {
        std::cerr << "kestro-setup: the platform refused the sign-in of " << options["login"] << "\n";
        return 1;
    }
    const auto account = client.get_account_infos();
    if (!account.first || account.first->roots.empty()) {
        std::cerr << "kestro-setup: the account has no space to synchronise\n";
        return 1;
    }
    const auto folder = client.create_folder(remote_name, account.first->roots.front(), true, nullptr, true);
    if (!folder.first) {
        std::cerr << "kestro-setup: the folder \"" << remote_name << "\" could not be made (" << folder.second << ")\n";
        return 1;
    }
    const QString local = QDir::cleanPath(QString::fromStdString(options["local"]));
    if (!QDir().mkpath(local)) {
        std::cerr << "kestro-setup: the folder " << local.toStdString() << " could not be made\n";
        return 1;
    }

    configurationmanager* holder = configurationmanager::instance();
    holder->set_login_settings(options["host"], port, ssl, account.first->id, options["login"], client.get_token(),
                               "", false, get_log_file_path_utf8(), proxyconfig(), false, true);
    // No shell helpers on this system: nothing to offer at start.
    holder->set_helper(false, false);
    if (!holder->save()) {
        std::cerr << "kestro-setup: the settings could not be written\n";
        return 1;
    }
    serverconfig config;
    holder->get_config(&config);
    for (const synctask& task : config.tasks) holder->remove_task(task.id);
    if (holder->add_task(local.toStdString(), folder.first->id, TwoWays, NoOverride) == 0) {
        std::cerr << "kestro-setup: the sync task could not be written\n";
        return 1;
    }
    std::cout << "configured: " << local.toStdString() << " <-> " << remote_name << " (" << folder.first->id
              << ") on " << (ssl ? "https://" : "http://") << options["host"] << ":" << port << "\n";
    logger::destroy_instance();
    return 0;
}
