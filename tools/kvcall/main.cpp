// kvcall: runs one REST call of the platform client against a platform and prints what came
// back, so that people can check a server by hand.
//
//   kvcall --host H [--port P] [--ssl] [--login L --password-file FILE | --token-file FILE]
//          CALL [ARG]
//
// CALL: auth, logout, account, probe, version, publicconfig, picture FILE, get PATH, the
// folder, file, lock, quota and event calls of platform_calls.h, and the block download and
// upload of block_calls.h.
// Signing in with --login/--password-file happens before the call (auth prints its result only).
// The password and the token are read from the first line of a file ("-": standard input), so
// that they never show in the process list; --password and --token are refused.
// The tool keeps nothing: its configuration and logs live in a throwaway folder.

#include "block_calls.h"
#include "platform_calls.h"

#include "api/apifunctions.h"
#include "core/file_contents.h"
#include "core/logger.h"
#include "database/configurationmanager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Returns the exit status 2 after printing, so a caller can write "return usage()". Calls that ran
// but failed give 1, which lets a script tell a wrong command line from a failing server.
int usage() {
    std::cerr << "usage: kvcall --host H [--port P] [--ssl] [--login L --password-file FILE|- |"
                 " --token-file FILE|-] CALL [ARG]\n"
                 "CALL: auth | logout | account | probe | version | publicconfig | picture FILE |"
                 " get PATH |\n"
              << platform_calls_usage() << block_calls_usage();
    return 2;
}

// Only supplies the words shown beside the number; main judges success by comparing the result
// with 0. Values outside 0 to 3, negative ones included, fall to the default.
const char* authenticate_meaning(int result) {
    switch (result) {
    case 0: return "signed in";
    case 1: return "wrong token, user name or password";
    case 2: return "user deleted";
    case 3: return "payment required";
    default: return "failed";
    }
}

// Prints one field per line, with the roots together on a single line, each after a space. Quota
// and expire are optional and show "none" when absent, so a quota of 0 stays distinguishable from
// no quota.
void print_account(const accountinfos& a) {
    std::cout << "id: " << a.id << "\nlogin: " << a.login << "\nfirstname: "
              << a.firstname.toStdString() << "\nlastname: " << a.lastname.toStdString()
              << "\nemail: " << a.email << "\norganization: " << a.organization
              << "\nlanguage: " << a.language << "\nactive: " << a.active
              << "\ncan_admin: " << a.can_admin << "\nroots:";
    for (std::int64_t root : a.roots) std::cout << " " << root;
    std::cout << "\nquota: " << (a.quota ? std::to_string(*a.quota) : "none")
              << "\nexpire: " << (a.expire ? *a.expire : "none") << "\n";
}

// Offers the call to each command group in turn and returns the first status that is not negative.
// A group answers -1 both for a name it does not know and for bad arguments, so "list" without an
// ID passes through the platform group, and if nothing after it takes the call, ends in usage()
// with status 2.
int run_call(apifunctions& client, const std::string& call, const std::string& argument,
             const std::vector<std::string>& more) {
    std::vector<std::string> arguments = more;
    // Puts the first argument back in front of the others, since the command groups index their
    // arguments from 0: "mkdir 12 Plans" arrives here as "12" plus {"Plans"} and becomes {"12",
    // "Plans"}.
    if (!argument.empty()) arguments.insert(arguments.begin(), argument);
    const int platform = run_platform_call(client, call, arguments);
    if (platform >= 0) return platform;
    const int blocks = run_block_call(client, call, arguments);
    if (blocks >= 0) return blocks;
    if (call == "logout") {
        const bool done = client.logout();
        std::cout << "result: " << (done ? "signed out" : "failed") << "\n";
        return done ? 0 : 1;
    }
    if (call == "account") {
        const auto [account, result] = client.get_account_infos();
        std::cout << "result: " << result << "\n";
        // The account is printed whenever there is one, while the exit status depends on the
        // result code alone.
        if (account) print_account(*account);
        return result == account_ok ? 0 : 1;
    }
    if (call == "probe") {
        const accountreturntype result = client.probe_account();
        std::cout << "result: " << result << "\n";
        return result == account_ok ? 0 : 1;
    }
    if (call == "version") {
        versionnumber version;
        const ApiResponse result = client.check_platform_version(&version);
        std::cout << "result: " << result << "\nheader: " << platform_version_text() << "\n";
        // With any code but API_OTHER_ERROR the version is shown, even when that code still makes
        // the exit status 1.
        if (result != API_OTHER_ERROR) std::cout << "version: " << version.to_string() << "\n";
        return result == API_OK ? 0 : 1;
    }
    if (call == "publicconfig") {
        const auto config = client.get_public_config();
        std::cout << "result: " << (config ? "read" : "unreadable") << "\n";
        if (!config) return 1;
        std::cout << "lock_read: " << config->lock_read << "\nthreads: " << config->init_thread
                  << " " << config->presync_thread << " " << config->sync_thread
                  << "\nserver: " << config->server << "\nrights: " << config->rights
                  << "\nwatermark: " << config->watermark
                  << "\ndlink_min_length: " << config->dlink_min_length
                  << "\nforced_depth: " << config->forced_depth
                  << "\nversion:" << config->version.toStdString() << "\n";
        return 0;
    }
    if (call == "picture" && !argument.empty()) {
        // No result is taken from the download here, which is why the message is conditional and
        // the status is 0 in either case.
        client.download_account_picture(QString::fromStdString(argument));
        std::cout << "result: written to " << argument << " when the download succeeded\n";
        return 0;
    }
    if (call == "get" && !argument.empty()) {
        // Sends the argument as the path of a GET request without a body. The exit status follows
        // the outcome; the HTTP status is printed but not judged here.
        const auto response =
            client.request(argument, http_method::get, nullptr, "", nullptr, body_kind::json);
        std::cout << "outcome: " << outcome_name(response->outcome)
                  << "\nstatus: " << response->status
                  << "\nplatform reply: " << (response->platform_reply ? "yes" : "no") << "\n";
        for (const std::string& line : response->headers) std::cout << "< " << line << "\n";
        std::cout << "\n" << response->body << "\n";
        return response->outcome == request_outcome::ok ? 0 : 1;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    // A throwaway home for the configuration the client reads (the account line's user name).
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    // Must run before the application object, the logger and the configuration manager are
    // created, so that whatever looks up these folders finds the throwaway one. The final 1
    // overwrites values already set in the environment.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        setenv(name, home.path().toUtf8().constData(), 1);
    QCoreApplication app(argc, argv);

    std::map<std::string, std::string> options;
    std::string call;
    std::string argument;
    std::vector<std::string> more;
    bool ssl = false;
    // Options and call words may be mixed in any order. Every option but --ssl takes the next word
    // as its value, whatever it looks like, and a repeated option keeps the last value. Names are
    // not checked against a list, so an unknown option is stored and simply not used.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--ssl") {
            // Tested before the general "--" case, which would otherwise swallow the following
            // word as a value.
            ssl = true;
        } else if (word.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return usage();
            // The key is stored without its dashes: "--port 8443" becomes options["port"] =
            // "8443". A word with a single dash, such as "-", is not an option and counts as a
            // call word.
            options[word.substr(2)] = argv[++i];
        } else if (call.empty()) {
            call = word;
        } else if (argument.empty()) {
            argument = word;
        } else {
            more.push_back(word);
        }
    }
    if (call.empty() || options["host"].empty()) return usage();
    // Checked before any file is read or any request is made; the presence of the option is
    // enough, even with an empty value.
    for (const char* in_clear : {"password", "token"}) {
        if (options.count(in_clear)) {
            std::cerr << "kvcall: --" << in_clear << " would show on the process list; use --" << in_clear
                      << "-file FILE (\"-\": standard input)\n";
            return 2;
        }
    }
    // An entry exists only for a secret whose file option was given; the lookups further down
    // yield an empty string for the other one.
    std::map<std::string, std::string> secrets;
    for (const char* secret : {"password", "token"}) {
        const auto source = options.find(std::string(secret) + "-file");
        if (source == options.end()) continue;
        if (!read_first_line(source->second, secrets[secret])) {
            std::cerr << "kvcall: no " << secret << " could be read from " << source->second << "\n";
            return 2;
        }
    }
    // An explicit port wins; without one, --ssl selects 443 and plain HTTP 80.
    const int port = options.count("port") ? std::atoi(options["port"].c_str()) : (ssl ? 443 : 80);
    // Only the presence of "verbose" counts, but like other options it needs a value word, as in
    // "--verbose 1".
    logger::instance()->set_level(options.count("verbose") ? loglevel::debug : loglevel::none);

    configurationmanager::instance()->set_username(options["login"]);
    apifunctions client(ssl, options["host"], port);
    client.set_token(secrets["token"]);
    int status = 0;
    // With only a token file this step is skipped and the call runs on the token set above. The
    // auth call comes here even without a login.
    if (!options["login"].empty() || call == "auth") {
        const int result = client.authenticate("", options["login"], secrets["password"]);
        // A successful sign-in before another call prints nothing, so the output holds that call's
        // result alone.
        if (call == "auth" || result != 0) {
            std::cout << "authenticate: " << result << " (" << authenticate_meaning(result) << ")\n";
        }
        // Any failure becomes status 1, which also stops the call below. For example, result 3
        // before "account" prints "authenticate: 3 (payment required)" and exits with 1 without
        // asking for the account.
        if (call == "auth") status = result == 0 ? 0 : 1;
        else if (result != 0) status = 1;
    }
    if (call != "auth" && status == 0) status = run_call(client, call, argument, more);
    // Done while the throwaway folder still exists; the folder is removed when home goes out of
    // scope on return.
    logger::destroy_instance();
    return status;
}
