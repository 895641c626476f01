#include "core/logger.h"

#include "core/asynclogwriter.h"
#include "core/genericcontainer.h"
#include "core/message_keys.h"
#include "core/program_info.h"
#include "core/msgdispatch.h"

#include <memory>

namespace {

logger* the_logger = nullptr;

const char* const time_format = "%d/%m/%Y %H:%M:%S";

struct level_text {
    const char* name;
    const char* padding;  // makes "[name] " + padding eight characters
};

constexpr level_text level_texts[] = {
    {"ALL", "  "}, {"DEBUG", ""}, {"INFO", " "}, {"WARN", " "},
    {"ERROR", ""}, {"FATAL", ""}, {"NONE", " "},
};

}  // namespace

logger::logger() : writer_(new asynclogwriter)
{
    try {
        writer_->start();
    } catch (...) {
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
    if (!the_logger)
        the_logger = new logger;
    return the_logger;
}

void logger::destroy_instance()
{
    if (!the_logger)
        return;
    the_logger->writer_->stop();
    delete the_logger;
    the_logger = nullptr;
}

std::string logger::format_line(const std::string& time_text, int level,
                                guilogging::guilogging gui, const std::string& message)
{
    const bool known = level >= loglevel::all && level <= loglevel::none;
    const char* name = known ? level_texts[level].name : "";
    const char* padding = known ? level_texts[level].padding : "";
    std::string line;
    line.reserve(time_text.size() + message.size() + 24);
    line += '[';
    line += time_text;
    line += "] [";
    line += name;
    line += "] ";
    line += padding;
    line += ": ";
    if (gui == guilogging::state)
        line += "[GUI] ";
    line += message;
    return line;
}

void logger::log(const std::string& message, int level, guilogging::guilogging gui)
{
    const bool written = level >= level_;
    if (!written && gui == guilogging::none)
        return;  // nothing uses the time text: spare the formatter, the bulk of a call's cost
    const std::string time_text = format_current_time(time_format);
    if (written)
        writer_->push(format_line(time_text, level, gui, message));
    if (gui != guilogging::none) {
        auto bag = std::make_unique<genericcontainer<std::string>>();
        bag->set(GUI_MSG_DATE, time_text);
        bag->set(GUI_MSG_MESSAGE, message);
        bag->set(GUI_MSG_TYPE, gui);
        msgdispatch::instance()->post(std::move(bag), GUI_MSGS);
    }
}

void logger::write_banner(const std::string& text)
{
    const std::string hashes(100, '#');
    writer_->push("");
    writer_->push(hashes);
    writer_->push(text);
    writer_->push(hashes);
    writer_->push("");
}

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
    logger::instance()->log(text ? text : "", loglevel::debug, guilogging::none);
}

void log_debug_string(const std::string& text)
{
    logger::instance()->log(text, loglevel::debug, guilogging::none);
}
