/*
 * Gives the command-line maintenance routines their shared steps and fixes the order in which a
 * platform routine runs. Control goes from the arguments through the connection and account checks
 * to the folder listing, and a derived class supplies only the header text and the scan of the
 * tree. The connected API client is kept in the object, so it must be set before a folder is
 * processed. Failures show only in the log, since neither run() nor process_folder() returns a
 * value.
 */
#include "app/maintenance_frame.h"

#include "api/apimanager.h"
#include "api/engine_stop.h"
#include "api/folder_tree_result.h"
#include "api/foldersmanip.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configurationmanager.h"

#include <boost/thread/thread.hpp>

#include <charconv>
#include <limits>

namespace maintenance {

namespace {

std::chrono::milliseconds closing_wait{2000};

}  // namespace

// from_chars takes no sign or leading space and reports overflow, so "-5" gives nothing while
// "42abc" gives 42. A caller that needs the whole word to be a number must check the rest itself.
std::optional<std::uint64_t> leading_number(const std::string& word, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end == word.data() || value > max) return std::nullopt;
    return value;
}

void log_line(const std::string& text, int level) { logger::instance()->log(text, level); }

void log_key(const std::string& key, int level) { log_line(translations::instance()->tr(key), level); }

// Once a stop is requested the pause is skipped, so an interrupted routine ends at once.
void close_routine() {
    log_key("TL2_PROCEDURE_FOOTER", loglevel::info);
    if (engine_stop_requested()) return;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(closing_wait.count()));
}

void set_closing_wait(std::chrono::milliseconds wait) { closing_wait = wait; }

// One leading slash at most is dropped: "/a/b" becomes "a/b", and an empty path stays empty.
std::string relative_path(const BaseFileInfo* node) {
    std::string path = foldersmanip::get_path(node, 1);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
}

}  // namespace maintenance

namespace {

struct routine_arguments {
    bool valid = false;
    bool fix = false;
    std::int64_t folder_id = 0;
};

// "<word>", "<word> fix", "<word> <id>", "<word> fix <id>"; folder ids are 64-bit.
routine_arguments read_arguments(int argc, char** argv) {
    // Capping at the signed 64-bit maximum keeps the casts below from turning a large id negative.
    constexpr auto max_id = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    routine_arguments out;
    if (argc == 2) {
        // The folder id stays 0, which run() replaces with the account's first root; a typed 0 has
        // the same effect.
        out.valid = true;
    } else if (argc == 3 && std::string(argv[2]) == "fix") {
        out.valid = out.fix = true;
    } else if (argc == 3) {
        if (const auto id = maintenance::leading_number(argv[2], max_id)) {
            out.valid = true;
            out.folder_id = static_cast<std::int64_t>(*id);
        }
    } else if (argc == 4 && std::string(argv[2]) == "fix") {
        if (const auto id = maintenance::leading_number(argv[3], max_id)) {
            out.valid = out.fix = true;
            out.folder_id = static_cast<std::int64_t>(*id);
        }
    }
    return out;
}

}  // namespace

void platform_routine::run(int argc, char** argv) {
    if (argc >= 5) return;
    maintenance::log_key(header_key(), loglevel::info);
    const routine_arguments arguments = read_arguments(argc, argv);
    apimanager* session = apimanager::instance();
    if (!arguments.valid) {
        maintenance::log_key("TL2_PROCEDURE_INVALID_ARGS", loglevel::error);
    } else if (session->get_connection_state() == kestro::connectionstate::disconnect_mode) {
        maintenance::log_key("TL2_PROCEDURE_INVALID_CFG", loglevel::error);
    } else {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        if (session->connect(&config, false) != connect_ok) {
            maintenance::log_key("TL2_CONNECTING_LOGINPASSWORD_ERROR2", loglevel::warn);
        } else {
            const accountinfos account = session->get_accountinfos();
            // An account without a root is refused even when a folder id was given; front() below
            // relies on this test.
            if (account.roots.empty()) {
                maintenance::log_key("TL2_PROCEDURE_INVALID_CFG", loglevel::error);
            } else {
                api_ = session->get_api();
                process_folder(arguments.folder_id == 0 ? account.roots.front() : arguments.folder_id,
                               arguments.fix);
            }
        }
    }
    maintenance::close_routine();
}

void platform_routine::process_folder(std::int64_t folder_id, bool fix) {
    translations* texts = translations::instance();
    const std::string id = std::to_string(folder_id);
    maintenance::log_line(texts->tr("TL2_REMOTEFOLDER_LISTING", "Ini", id), loglevel::info);
    folder_tree_result listing = api_.get_folder_tree(folder_id, -1, 0);
    // Tested before the result code, so a listing cut short by the stop is logged as an
    // interruption and not as a platform error.
    if (engine_stop_requested()) {
        maintenance::log_line("[Ini] foid=" + id + " Routine interrompue : fermeture de l'application demandee",
                              loglevel::info);
        return;
    }
    // A success code without a tree is a failure too, and is logged with the unknown-error reason.
    if (listing.code != API_OK || !listing.tree) {
        const std::string reason = texts->tr(listing.code == API_PERMISSION_DENIED ? "TL2_PROCEDURE_PERMISSION_DENIED"
                                                                                    : "TL2_PROCEDURE_UNKNOWN_ERROR");
        maintenance::log_line(texts->tr("TL2_PROCEDURE_LISTING_ERROR", id, reason), loglevel::error);
        return;
    }
    scan(*listing.tree, fix);
}
