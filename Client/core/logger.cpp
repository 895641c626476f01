/*
 * Builds log lines on the calling thread, queues them to the writer, and posts messages meant for
 * the GUI to the dispatcher. The single logger is published through an atomic pointer, which
 * instance() fills and destroy_instance() empties. format_line() and log() share line_pieces(), so
 * both give the same layout. The threshold decides only what log() writes, not what it posts.
 */
#include "core/logger.h"

#include "core/asynclogwriter.h"
#include "core/genericcontainer.h"
#include "core/message_keys.h"
#include "core/program_info.h"
#include "core/msgdispatch.h"

#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <string_view>

namespace {

// The first log line may come from any thread: two first callers must not each keep a logger.
std::atomic<logger*> the_logger{nullptr};

const char* const time_format = "%d/%m/%Y %H:%M:%S";

struct level_text {
    const char* name;
    const char* padding;  // makes "[name] " + padding eight characters
};

// Indexed by the loglevel value, so the entries must keep the order of those constants. "[INFO] "
// has seven characters and gets one space; "[DEBUG] " already has eight.
constexpr level_text level_texts[] = {
    {"ALL", "  "}, {"DEBUG", ""}, {"INFO", " "}, {"WARN", " "},
    {"ERROR", ""}, {"FATAL", ""}, {"NONE", " "},
};

// The pieces of a line, in order, without its end of line.
std::array<std::string_view, 9> line_pieces(std::string_view time_text, int level,
                                            guilogging::guilogging gui, std::string_view message)
{
    // Guards the table index: level 9 gives "[time] [] : text". The pieces are views, usable only
    // while the time text and the message exist.
    const bool known = level >= loglevel::all && level <= loglevel::none;
    return {"[",
            time_text,
            "] [",
            known ? level_texts[level].name : "",
            "] ",
            known ? level_texts[level].padding : "",
            ": ",
            gui == guilogging::state ? "[GUI] " : "",
            message};
}

// The time text of a line. Within one second it cannot change, so each thread keeps the last
// one and a line costs no formatting and no allocation.
const std::string& current_time_text()
{
    struct last_text {
        // Matches no current time, so a thread's first line formats its text.
        std::time_t second = -1;
        std::string text;
    };
    thread_local last_text last;
    const std::time_t now = std::time(nullptr);
    if (now != last.second) {
        last.text = format_current_time(time_format);
        // Set after the text: if formatting throws, the next call tries again.
        last.second = now;
    }
    return last.text;
}

}  // namespace

logger::logger() : writer_(new asynclogwriter)
{
    try {
        writer_->start();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the writer is
        // freed here.
        delete writer_;
        throw;
    }
}

logger::~logger()
{
    writer_->stop();
    delete writer_;
}

logger* logger::instance()
{
    logger* current = the_logger.load(std::memory_order_acquire);
    if (current)
        return current;
    auto* made = new logger;
    // The loser of a race deletes its own logger and returns the winner's, which the failed
    // exchange has stored in `current`. The weak form could fail without a rival and leave null
    // there.
    if (the_logger.compare_exchange_strong(current, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return current;
}

void logger::destroy_instance()
{
    // The exchange hands the pointer to one caller only, so two simultaneous calls cannot delete
    // it twice.
    logger* current = the_logger.exchange(nullptr, std::memory_order_acq_rel);
    if (!current)
        return;
    // The destructor stops the writer again, so stop() has to accept a second call.
    current->writer_->stop();
    delete current;
}

std::string logger::format_line(const std::string& time_text, int level,
                                guilogging::guilogging gui, const std::string& message)
{
    std::string line;
    for (const std::string_view piece : line_pieces(time_text, level, gui, message))
        line.append(piece.data(), piece.size());
    return line;
}

void logger::log(const std::string& message, int level, guilogging::guilogging gui)
{
    const bool written = level >= level_;
    if (!written && gui == guilogging::none)
        return;  // nothing uses the time text: spare the formatter
    const std::string& time_text = current_time_text();
    if (written) {
        const auto pieces = line_pieces(time_text, level, gui, message);
        writer_->push(pieces.data(), pieces.size());
    }
    if (gui != guilogging::none) {
        auto bag = std::make_unique<genericcontainer<std::string>>();
        bag->set(GUI_MSG_DATE, time_text);
        bag->set(GUI_MSG_MESSAGE, message);
        // Held under the enum type itself: a reader must ask for guilogging::guilogging, as
        // get<int>() would throw.
        bag->set(GUI_MSG_TYPE, gui);
        msgdispatch::instance()->post(std::move(bag), GUI_MSGS);
    }
}

void logger::write_banner(const std::string& text)
{
    const std::string hashes(100, '#');
    // Five separate pushes, so lines of other threads can land between them.
    writer_->push("");
    writer_->push(hashes);
    writer_->push(text);
    writer_->push(hashes);
    writer_->push("");
}

void logger::flush() { writer_->flush(); }

void logger::set_log_file(const std::string& path)
{
    writer_->open_file(path);
}

std::string logger::log_file() const
{
    return writer_->path();
}

void log_debug(const char* text)
{
    // A null text is logged as an empty message.
    logger::instance()->log(text ? text : "", loglevel::debug, guilogging::none);
}

void log_debug_string(const std::string& text)
{
    logger::instance()->log(text, loglevel::debug, guilogging::none);
}
