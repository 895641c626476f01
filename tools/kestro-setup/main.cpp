// kestro-setup: configures the client for a platform without the first-run windows. It signs
// in with a login and a password, makes sure the remote folder exists in the user's space, and
// writes the settings and one sync task into the client's own configuration, and the client's
// autostart entry (the settings say it starts at log-on).
//
//   kestro-setup --host H --port P [--ssl | --allow-plain-http] --login L --password-file FILE
//                --local DIR [--remote-folder NAME]
//   kestro-setup --status      prints "configured" (exit 0) or "not configured" (exit 1)
//
// The password is read from a file (or "-" for standard input) so that it never shows in the
// process list. Exit code 0 when the client is configured; each kind of bad input or
// unreachable platform has its own message and exit code (setup_failures.h). Plain HTTP to
// another computer is refused unless --allow-plain-http says yes to that address, which the
// client then keeps accepting (api/plain_http.h).

#include "setup_failures.h"

#include "api/apifunctions.h"
#include "api/plain_http.h"
#include "core/constants.h"
#include "core/file_contents.h"
#include "core/logger.h"
#include "core/registry_utils.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "filesystem/application_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <iostream>
#include <string>

namespace {

// A platform that does not answer within this many seconds counts as unreachable.
constexpr int reach_timeout_seconds = 30;

// The client program the settings are written for: beside this tool, or where the build puts it.
QString client_program() {
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& place : {QStringLiteral("kestrova-derav"), QStringLiteral(KESTRO_CLIENT_FROM_SETUP)}) {
        const QFileInfo program(here.filePath(place));
        if (program.isFile() && program.isExecutable()) return program.canonicalFilePath();
    }
    return QString();
}

int usage(const std::string& why) {
    std::cerr << "kestro-setup: " << why << "\n"
              << "usage: kestro-setup --host H --port P [--ssl | --allow-plain-http] --login L"
                 " --password-file FILE|- --local DIR [--remote-folder NAME]\n"
                 "       kestro-setup --status\n";
    return setup_exit::usage;
}

int fail(const setup_failure& failure) {
    std::cerr << "kestro-setup: " << failure.message << "\n";
    return failure.exit_code;
}

bool read_password(const std::string& source, std::string& password) {
    return read_first_line(source, password) && !password.empty();
}

int configure(const setup_options& options) {
    std::string password;
    if (!read_password(options.password_file, password))
        return fail({setup_exit::no_password, options.password_file == "-"
                                                  ? std::string("no password could be read from standard input")
                                                  : "no password could be read from \"" + options.password_file + "\""});
    // The client's own lines (French, as its log is) go to its log file, not among this tool's
    // messages; the catalogue gives them their texts.
    logger::instance()->set_level(loglevel::warn);
    logger::instance()->set_log_file(get_log_file_path_utf8());
    translations::instance()->load();

    apifunctions client(options.ssl, options.host, options.port);
    client.set_timeout(reach_timeout_seconds);
    if (!plain_http_permitted(client.get_base_url()) &&
        !(options.allow_plain_http && permit_plain_http(client.get_base_url())))
        return fail({setup_exit::failed, "the acceptance of plain HTTP for " + client.get_base_url() +
                                             " could not be kept"});
    // A first request tells an unknown host, a closed port or the wrong protocol apart from a
    // refused sign-in.
    const auto reply = client.request("/api/publicconfig", http_method::get, nullptr, "", nullptr, body_kind::json);
    if (const auto failure = reach_failure(*reply, options)) return fail(*failure);
    if (const auto failure = sign_in_failure(client.authenticate("", options.login, password), options))
        return fail(*failure);
    const auto account = client.get_account_infos();
    if (!account.first || account.first->roots.empty())
        return fail({setup_exit::account_unusable, "the account " + options.login + " has no space to synchronise"});
    const auto folder = client.create_folder(options.remote_folder, account.first->roots.front(), true, nullptr, true);
    if (!folder.first)
        return fail({setup_exit::failed, "the folder \"" + options.remote_folder + "\" could not be made (" +
                                             std::to_string(folder.second) + ")"});
    const QString local = QDir::cleanPath(QString::fromStdString(options.local));
    if (!QDir().mkpath(local))
        return fail({setup_exit::failed, "the folder " + local.toStdString() + " could not be made"});

    configurationmanager* holder = configurationmanager::instance();
    holder->set_login_settings(options.host, options.port, options.ssl, account.first->id, options.login,
                               client.get_token(), "", false, get_log_file_path_utf8(), proxyconfig(), false, true);
    // No shell helpers on this system: nothing to offer at start.
    holder->set_helper(false, false);
    // The client starts at log-on as the settings say, which needs its autostart entry.
    const QString program = client_program();
    const bool starts_at_log_on = !program.isEmpty() && run_key_set(APPLICATION_NAME, program.toStdString());
    if (!starts_at_log_on)
        std::cerr << "kestro-setup: the client will not start at log-on: "
                  << (program.isEmpty() ? "its program was not found beside this tool"
                                       : "its autostart entry could not be written")
                  << "\n";
    holder->set_startup_launch(starts_at_log_on);
    if (!holder->save()) return fail({setup_exit::failed, "the settings could not be written"});
    serverconfig config;
    holder->get_config(&config);
    for (const synctask& task : config.tasks) holder->remove_task(task.id);
    if (holder->add_task(local.toStdString(), folder.first->id, TwoWays, NoOverride) == 0)
        return fail({setup_exit::failed, "the sync task could not be written"});
    std::cout << "configured: " << local.toStdString() << " <-> " << options.remote_folder << " ("
              << folder.first->id << ") on " << (options.ssl ? "https://" : "http://") << options.host << ":"
              << options.port << "\n";
    return setup_exit::configured;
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
    setup_options options;
    if (const auto failure = read_setup_options(argc - 1, argv + 1, options)) {
        if (failure->exit_code == setup_exit::usage) return usage(failure->message);
        return fail(*failure);
    }
    const int result = configure(options);
    logger::destroy_instance();
    return result;
}
